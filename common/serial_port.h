// Serial line setup for the capture board.
//
//   open_serial(path, baud)
//     Opens `path` read-only without becoming its controlling terminal and puts
//     the line into raw 8N1 mode at `baud`, with reads that block until at least
//     one byte has arrived (VMIN 1, VTIME 0).
//     Returns the descriptor (>= 0), owned by the caller, or -1 after printing
//     one perror line ("open", "tcgetattr" or "tcsetattr"); nothing stays open
//     on failure.
//     Only the flags raw 8N1 needs are changed; the rest (IGNCR, IGNPAR, IUTF8,
//     HUPCL, ECHOE, ...) keep the values the port had. Pending input is not
//     flushed, the port is not locked and the modem lines are not touched.
#pragma once

#include <termios.h>

int open_serial(const char* path, speed_t baud);
