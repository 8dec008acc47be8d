#include "serial_port.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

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

// The port that failed, with why: `call`'s errno.
UniqueFd failed(PortFailure& why, const char* call) {
  why = PortFailure{call, errno};
  return UniqueFd();
}

}  // namespace

bool PortFailure::held() const {
  return call != nullptr && std::strcmp(call, "flock") == 0 && error == EWOULDBLOCK;
}

bool PortFailure::missing() const {
  return call != nullptr && std::strcmp(call, "open") == 0 && error == ENOENT;
}

bool PortFailure::refused() const {
  return call != nullptr && std::strcmp(call, "open") == 0 && (error == EACCES || error == EPERM);
}

bool PortFailure::operator==(const PortFailure& other) const {
  if (call == nullptr || other.call == nullptr) return call == other.call;
  return std::strcmp(call, other.call) == 0 && error == other.error;
}

UniqueFd open_serial(const char* path, speed_t baud, PortFailure& why) {
  // Without blocking: the open returns at once, also on a line whose modem
  // signals are down (CLOCAL is not set yet) or on a FIFO, which is then
  // refused as no terminal; and the reads never block: the programs wait for
  // bytes in their one wait (waiter.h), which a stop request ends.
  UniqueFd fd(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  if (!fd) return failed(why, "open");
  // Two readers on one line would each get some of the bytes and stitch
  // blocks the board never sent. The lock is taken before the line settings
  // are touched, so a port in use is left exactly as its reader set it. It
  // goes with the descriptor: closing the port releases it.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return failed(why, "flock");
  termios tio{};
  if (tcgetattr(fd.get(), &tio) != 0) return failed(why, "tcgetattr");
  make_line_raw(tio, baud);
  if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) return failed(why, "tcsetattr");
  // A USB board starts sending the moment the port is opened, and a board
  // plugged in anew comes with the driver's default settings (canonical
  // mode, echo, CR to NL, signal and editing characters). What arrived
  // before the line was raw has been through all that: bytes changed,
  // erased or thrown away in the middle of a block. It is dropped, so that
  // the receiver's first byte is one the board really sent.
  tcflush(fd.get(), TCIFLUSH);
  why = PortFailure{};
  return fd;
}
