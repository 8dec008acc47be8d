// Standard error, the programs' console. Every message goes through here so
// that a live status line, when one is shown, is cleared before the message
// and never mixed into it.
//
//   say(fmt, ...)        a message line; `fmt` ends with its newline
//   say_failed(call)     "call: <the system's text for errno>\n", like perror
//   open_status_line()   makes the status line ready to draw; false when
//                        stderr is not a terminal or cannot be reopened
//   show_status(text)    draws `text` as the one status line, in place
//   clear_status()       removes the status line, if one is shown
//
// A message is written whole, in one write, and an interrupted write is
// tried again, so a signal that lands while the terminal holds the output
// back (Ctrl-S) loses nothing. The status line is drawn through a
// description of the terminal of its own that never blocks: a redraw the
// terminal cannot take at once is skipped, and the next one tries again, so
// drawing never holds up the program. Clearing it goes the messages' way.
#pragma once

bool open_status_line();

void show_status(const char* text);
void clear_status();

[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...);
void say_failed(const char* call);
