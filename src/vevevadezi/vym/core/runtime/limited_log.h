// Lines that peers can make the daemon print once per packet or request (the
// agent library's complaints, refused values of SETs and forms) go to
// standard error through one process-wide rate limit, so that a flood of
// hostile requests cannot flood the log: a line of one shape (numbers do not
// count) once a minute, at most 20 lines a minute in all; the lines held back
// are counted in a notice before the next line of their shape.
#pragma once

namespace vym::runtime {

// Prints the line (with its own line end) unless the limit holds it back.
// Thread-safe.
void printLimited(const char *line);

// Forgets the lines printed and held back so far, so that a test starts from
// a limit that earlier tests of its process have not used.
void forgetLimitedLinesForTesting();

} // namespace vym::runtime
