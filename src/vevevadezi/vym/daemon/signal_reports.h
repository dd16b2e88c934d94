// Signal reports that a peer can repeat without end go through the
// process-wide log limit (limited_log.h): SIGPIPE comes once per write to a
// connection whose peer has gone, so every short-lived TLS client would add a
// line to the log.
//
// A signal handler cannot take the limit's lock, so it queues its line in a
// non-blocking pipe (write(2) of one line is atomic and signal-safe); the
// supervisor loop passes what is queued on to the limit.
#pragma once

namespace vym::daemon {

class SignalText;

// Opens the queue; false when the pipe cannot be made (the lines are then
// written to standard error at once, unlimited).
bool openSignalReportQueue();

// Signal-safe: queues the line and empties it. Without a queue the line goes
// to standard error; a line the full queue has no room for is counted.
void queueSignalReport(SignalText &line);

// Passes every queued line through the log limit, and a count of the lines a
// full queue left out. The supervisor runs it each pass, the orderly stop once
// more. Not for a signal handler.
void forwardSignalReports();

} // namespace vym::daemon
