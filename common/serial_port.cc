#include "serial_port.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>

#include <cerrno>

#include "console.h"
#include "unique_fd.h"

namespace {

void make_line_raw(termios& tio, speed_t baud) {
  cfsetispeed(&tio, baud);
  cfsetospeed(&tio, baud);

  // No break, parity, carriage-return or flow-control processing on input:
  // every byte the board sends is audio. (IGNCR left set by another program
  // would drop every 0x0D byte and put the blocks out of step.)
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXANY | IXOFF);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);

  // Byte by byte, with no timer between bytes: a read returns whatever has
  // arrived. (The descriptor does not block, so a read finds nothing rather
  // than wait; VMIN and VTIME are what a blocking reader of the port would
  // get.)
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

}  // namespace

int open_serial(const char* path, speed_t baud) {
  // Without blocking: the open returns at once, also on a line whose modem
  // signals are down (CLOCAL is not set yet) or on a FIFO, which is then
  // refused as no terminal; and the reads never block: the programs wait for
  // bytes in their one wait (waiter.h), which a stop request ends.
  UniqueFd fd(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    say_failed("open");
    return -1;
  }
  // Two readers on one line would each get some of the bytes and stitch
  // blocks the board never sent. The lock is taken before the line settings
  // are touched, so a port in use is left exactly as its reader set it. It
  // goes with the descriptor: closing the port releases it.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      say("Device %s is in use by another program\n", path);
    } else {
      say_failed("flock");
    }
    return -1;
  }
  termios tio{};
  if (tcgetattr(fd.get(), &tio) != 0) {
    say_failed("tcgetattr");
    return -1;
  }
  make_line_raw(tio, baud);
  if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
    say_failed("tcsetattr");
    return -1;
  }
  // A USB board starts sending the moment the port is opened, and a board
  // plugged in anew comes with the driver's default settings (canonical
  // mode, echo, CR to NL, signal and editing characters). What arrived
  // before the line was raw has been through all that: bytes changed,
  // erased or thrown away in the middle of a block. It is dropped, so that
  // the receiver's first byte is one the board really sent.
  tcflush(fd.get(), TCIFLUSH);
  return fd.release();
}
