// The states of one request of the HTTP server, with the names the daemon
// prints.
#pragma once

namespace vym::web {

enum HttpState : int {
  READ_HEADER = 0,   // header scan
  ONE_CR = 1,        // header scan, a CR was seen
  ONE_LF = 2,        // header scan, a line ended
  TWO_CR = 3,        // header scan, a CR after a line end
  NO_MP = 4,         // not used: ends the request
  SKIP_MP = 5,       // not used: ends the request
  BODY_READ = 6,     // read body bytes of an upload
  BODY_WRITE = 7,    // store body bytes in the upload file
  ZIPCO_READ = 8,    // not used: ends the request
  FILE_READ = 9,     // send the open file
  PIPE_READ = 10,    // read from the page-body pipe
  FILE_WRITE = 11,   // write the bytes read from the pipe
  FILE_DONE = 12,    // write the last bytes
  BUFFER_READ = 13,  // expand the template read from the descriptor
  BUFFER_WRITE = 14, // send header and expanded page
  DONE = 15,         // send what is queued, then end
  DEAD = 16,         // end the request; the socket is closed
};

// "READ_HEADER" .. "DEAD"; "?" for any other value.
const char *httpStateName(int state);

} // namespace vym::web
