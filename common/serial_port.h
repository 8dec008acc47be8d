// Serial line setup for the capture board.
//
//   open_serial(path, baud, why)
//     Opens `path` read-only without becoming its controlling terminal and puts
//     the line into raw 8N1 mode at `baud` (VMIN 1, VTIME 0). The descriptor
//     does not block (O_NONBLOCK): a read returns what has arrived, or fails
//     with EAGAIN, and the caller waits for bytes with poll (waiter.h).
//     The port is locked for this reader alone, right after it is opened, with
//     an exclusive advisory lock (flock); only programs that take the lock
//     too are kept out.
//     Returns the port, or none with the reason in `why`: the call that
//     failed ("open", "flock", "tcgetattr" or "tcsetattr") and its errno;
//     another program holding the lock is flock's EWOULDBLOCK (held()).
//     It says nothing: whoever tries decides what to say and how often
//     (port_advice.h). Nothing stays open on failure.
//     Only the flags raw 8N1 needs are changed, IGNCR among them; the rest
//     (IGNPAR, IUTF8, HUPCL, ECHOE, ...) keep the values the port had. Input that arrived
//     before the line was raw is dropped (it went through the old settings);
//     the modem lines are not touched.
#pragma once

#include <termios.h>

#include "unique_fd.h"

// Why a port did not open. Two failures are the same news when the same
// call failed with the same error.
struct PortFailure {
  const char* call = nullptr;  // null: none
  int error = 0;

  // Another program holds the port's lock.
  bool held() const;
  // There is no node at the path (the board unplugged, or another name).
  bool missing() const;
  // The node's owner, group and mode (or its access entries) keep this user
  // out: for now, when a login manager hands the board to the user at the
  // seat.
  bool refused() const;
  bool operator==(const PortFailure& other) const;
};

UniqueFd open_serial(const char* path, speed_t baud, PortFailure& why);
