// Ends a read of the port that a stop request landed just before.
//
// A stop handler that only raises a flag leaves a gap: the loop looks at the
// flag, the signal lands, and then the read starts and waits for the board,
// which may never send again. A signal that lands during the read ends it
// with EINTR (the handlers do not restart calls), but one that lands in the
// gap finds no read to end. So the handler also calls interrupt_port_read(),
// which puts a descriptor that reads as end of file (/dev/null) over the port
// with dup2, which is async-signal-safe: the read that follows returns 0 at
// once, and the receive routine, seeing the stop flag raised, takes that end
// of file for the stop and not for a lost line. No call is added per block.
//
//   prepare_port_interrupt()  opens the /dev/null descriptor, once, before the
//                             port; false after perror("open")
//   watch_port(fd)            `fd` is the port being read from now on
//   unwatch_port()            the port is about to be closed
//   interrupt_port_read()     from the signal handler; does nothing before
//                             prepare_port_interrupt() or while no port is
//                             watched
//
// The port is given up by whoever stops reading it: the descriptor number
// stays in use (now /dev/null) until it is closed, so it is never reused
// while the handler may still aim at it.
#pragma once

bool prepare_port_interrupt();

void watch_port(int fd);
void unwatch_port();

void interrupt_port_read();
