// Standard error, the programs' console. Every message goes through here so
// that a live status line, when one is shown, is cleared before the message
// and never mixed into it.
//
//   say(fmt, ...)        a message line; `fmt` ends with its newline
//   say_failed(call)     "call: <the system's text for errno>\n", like perror
//   show_status(text)    draws `text` as the one status line, in place; only
//                        when stderr is a terminal (status_line_available())
//   clear_status()       removes the status line, if one is shown
#pragma once

bool status_line_available();

void show_status(const char* text);
void clear_status();

[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...);
void say_failed(const char* call);
