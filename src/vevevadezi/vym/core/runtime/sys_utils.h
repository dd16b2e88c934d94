// Descriptor flags, small file writes, the millisecond stopwatch and sleeps.
#pragma once

// 1 when O_NONBLOCK is now as asked (also when it already was); 0 for fd < 0
// or a failing fcntl.
namespace vym::runtime {

int setNonBlocking(int fd, int on);
// 1 when O_NONBLOCK is clear, 0 when set, for fd < 0 or a failing fcntl.
int isBlocking(int fd);

// Writes text into the appliance file path (through appPath), created or
// truncated. 1, or 0 after perror(path) when it cannot be opened or written.
int writeStringToFile(const char *path, const char *text);

// Milliseconds since the remembered second; with reset the current second is
// remembered first. Counted on the monotonic clock, so a step of the wall
// clock (SNTP setting the time) never makes the figure jump; capped at INT_MAX.
int millisSinceMark(int reset);

// Sleeps ms milliseconds, whatever signals arrive meanwhile.
void sleepMs(long ms);

} // namespace vym::runtime
