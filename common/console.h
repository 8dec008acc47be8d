// Standard error, the programs' console. Every message goes through here so
// that a live status line, when one is shown, is cleared before the message
// and never mixed into it, and so that no write to stderr ever holds up the
// reading of the board or a stop.
//
//   open_console()        after the standard descriptors are in place: from
//                         now on stderr is written without blocking
//   say(fmt, ...)         a message line; `fmt` ends with its newline
//   say_failed(call)      "call: <the system's text for errno>\n", like perror
//   open_status_line()    makes the status line ready to draw; false when
//                         stderr is not a terminal
//   show_status(text)     draws `text` as the one status line, in place
//   status_width()        the terminal's width in columns, 0 when unknown
//
// A terminal that stops taking output (Ctrl-S, an ssh session that stops
// reading) or a pipe whose reader falls behind would block a write, and with
// it the program. So messages go into a queue (64 KiB, fixed) and are written
// as stderr takes them: at once when it can, otherwise from the program's
// one wait (waiter.h), which wakes when stderr takes more (console_waiting).
// Each message is kept whole and in order, and a write that a signal
// interrupts is tried again. What is still queued when the program ends is
// written if stderr takes it within half a second, and is dropped otherwise.
// A message that finds the queue full is dropped whole, but not without a
// word (message_queue.h): a line says how many were dropped, the newest of
// them follows it, and the last line of a run is never lost to a full queue.
//
// stderr is written through a description of its own, opened without
// blocking (a terminal, a pipe), with send(MSG_DONTWAIT) (a socket, as under
// a service manager), or plainly (a file, /dev/null), whose writes do not
// wait for a reader. A program in the background of a terminal with `stty
// tostop` is not stopped by its messages (SIGTTOU is ignored), and draws no
// status line over the shell's.
//
// say() may be called from any thread: messages are queued one at a time.
//
// The status line is drawn only while no message is queued, and only while
// the program is in the terminal's foreground: a redraw the terminal cannot
// take at once is cut short or skipped, and the next one starts the line over.
#pragma once

void open_console();

[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...);
void say_failed(const char* call);

bool open_status_line();
void show_status(const char* text);
int status_width();

// The console lines dropped so far, from any thread.
unsigned long long console_dropped_lines();

// For the wait: the descriptor that has queued messages to take (wait for
// POLLOUT on it), or -1 when nothing is queued.
int console_waiting();
// Writes what stderr takes now of the queued messages.
void write_queued_messages();
