// Whether a device path names the terminal the program runs on: its
// controlling terminal (/dev/tty, or the terminal's own name), or the
// terminal of its standard input, output or error. Read as the board, that
// terminal would be made raw under the user (Ctrl-C would stop nothing) and
// its keys taken for audio, so the programs refuse it.
#pragma once

bool is_own_terminal(const char* path);

// Says so on stderr ("Device PATH is the terminal this program runs on")
// and returns true when `path` is the program's own terminal.
bool refuse_own_terminal(const char* path);
