// Runs a program of the host for the simulator and waits for it.
#pragma once

#include <string>

namespace vym::sim {

// Runs argv (argv[0] found on PATH; null-terminated) with stdin and stdout on
// /dev/null; its exit status, or -1 when it could not run or was killed.
int runProgram(const char *const argv[]);
// As runProgram, and its stdout (at most 4096 bytes) into *out.
int runProgramOutput(const char *const argv[], std::string *out);

} // namespace vym::sim
