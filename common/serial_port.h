// Serial line setup for the capture board.
//
//   open_serial(path, baud)
//     Opens `path` read-only without becoming its controlling terminal and puts
//     the line into raw 8N1 mode at `baud` (VMIN 1, VTIME 0). The descriptor
//     does not block (O_NONBLOCK): a read returns what has arrived, or fails
//     with EAGAIN, and the caller waits for bytes with poll (waiter.h).
//     The port is locked for this reader alone, right after it is opened, with
//     an exclusive advisory lock (flock); only programs that take the lock
//     too are kept out.
//     Returns the descriptor (>= 0), owned by the caller, or -1 after printing
//     one line: a perror line ("open", "flock", "tcgetattr" or "tcsetattr"),
//     or "Device PATH is in use by another program" when another program
//     holds the lock. Nothing stays open on failure.
//     Only the flags raw 8N1 needs are changed, IGNCR among them; the rest
//     (IGNPAR, IUTF8, HUPCL, ECHOE, ...) keep the values the port had. Input that arrived
//     before the line was raw is dropped (it went through the old settings);
//     the modem lines are not touched.
#pragma once

#include <termios.h>

int open_serial(const char* path, speed_t baud);
