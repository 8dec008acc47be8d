// What a user is told when the board's port does not open (serial_port.h):
// the failure's own line, and, where the fix is known, one line that says
// what to do.
//
//   say_port_failure(why, program, path)
//     The failure's line: "open: No such file or directory" (the call and
//     its errno, as perror has it), or "Device PATH is in use by another
//     program"; then its advice, when there is one. For a program that
//     gives up: it exits after saying it.
//   say_port_wait(why, program, path)
//     The same for a program that waits for its board: the failure's line
//     and its advice, then "Waiting for device PATH...". A held port says
//     both in one line: "Device PATH is in use by another program: waiting
//     until it is free".
//   port_advice(why, program, path)
//     The line of advice alone, without its newline; empty when there is
//     none. A missing device (ENOENT): the board to plug in, the device to
//     give, the udev rule that names it (kUdevRulePath):
//       No /dev/ttyESP32_A: plug the board in, give its device (blockpipe
//       /dev/ttyACM0), or see the udev rule that names it (RULE)
//     A refused one (EACCES, EPERM), with the group that owns the node as the
//     system names it (its number when it has no name):
//       /dev/ttyACM0 belongs to group dialout: add yourself to it (sudo
//       adduser $USER dialout, then log in again), or let the udev rule
//       give the board to the user at the seat (RULE)
//     `program` is the program's own name, as its user would type it.
#pragma once

#include <string>

#include "serial_port.h"

// Where the example udev rule is installed (the documentation folder).
inline constexpr const char* kUdevRulePath = CAPTURE_UDEV_RULE;

void say_port_failure(const PortFailure& why, const char* program, const char* path);
void say_port_wait(const PortFailure& why, const char* program, const char* path);
std::string port_advice(const PortFailure& why, const char* program, const char* path);
