// The simulator's control channel.
//
// In the simulated box a UNIX stream socket "/sim/control.sock" below the box
// root lets tests and people (tools/boxctl) act on the simulated hardware while
// the daemon runs. A client writes command lines; every non-empty line gets one
// answer line: the command's answer, or "error: ..." for an unknown command or a
// line that is too long. "ping" answers "pong". The simulated drivers add their
// own commands (buttons, USB devices, memory card, power inputs) with
// registerSimCommand.
//
// The channel is served by one plain thread that is no task: it never shows in
// the task registry, so it neither keeps the supervisor loop alive nor receives
// the stop messages. Commands run on that thread, one at a time. The thread
// blocks SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2 and SIGPIPE so that the
// daemon's own threads take them; a thread a command starts inherits that
// mask and must unblock what it wants to receive.
#pragma once

#include <string>
#include <vector>

// Path of the socket below the box root.
namespace vym::sim {

extern const char *const kSimControlSocket;

// Handles one command line. `args` is the text after the command word with the
// separating blanks removed. Returns the answer line without its line feed.
using SimCommandHandler = std::string (*)(const std::string &args);

// The blank-separated words of a command's arguments.
std::vector<std::string> simCommandWords(const std::string &args);
// A whole word as a number, by strtol's rules for the base (0: "0x" hex,
// leading "0" octal, else decimal). False for an empty word, anything after
// the number, or a value out of range.
bool parseSimNumber(const std::string &word, long *out, int base = 0);

// Runs each non-empty line of a start file below the box root (a fixture may
// bring one, e.g. "/sim/phy") through `handler`, as if it came on the channel,
// so that its state is there before any task of the daemon looks. A line
// whose answer is an error is reported on standard error. Nothing happens
// when the file is absent.
void runSimStartFile(const char *path, SimCommandHandler handler);

// Adds a command. False when the name is empty, contains a blank, is taken, or
// the table is full. May be called before or while the channel runs.
bool registerSimCommand(const char *name, SimCommandHandler handler);

// Creates the socket and its thread. True when the channel runs (also when it
// already ran); false when the box is not simulated (nothing is started) or the
// socket or thread cannot be made (the reason is printed to standard error).
bool startSimControlChannel();

// Stops the thread, closes every connection and removes the socket. Does
// nothing when the channel does not run.
void stopSimControlChannel();

} // namespace vym::sim
