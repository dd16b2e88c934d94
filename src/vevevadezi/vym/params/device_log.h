// The device log: a small framed text file with what the box is and how it
// runs, kept beside the copies on the memory card so that whoever reads the
// card knows which device wrote it.
#pragma once

#include <stdint.h>
#include <string>

// Writes "<dir>/<default_name>.log" (dir an appliance path; the name cut to 63
// characters), replacing the file atomically. Skipped (1) until 6000 ticks
// (one minute) have passed since the last write; the first write also waits
// for a minute of uptime. 1, or 0 when the file cannot be written.
namespace vym::params {

int writeDeviceLog(const char *dir);

// The text of the log with "\r\n" line ends, at the given tick count.
std::string deviceLogText(int64_t ticks);

// Tests: forget the last write.
void resetDeviceLogForTesting();

} // namespace vym::params
