// The request text of the web server: the header line machine over the
// bytes, the request line, every header line and the values taken from them.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "vevevadezi/vym/web/http/request_parse.h"

using namespace vym::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One byte more than the 8192 kept, so the copy always has room for a terminating zero.
  static char area[8193];
  if (size > 8192)
    size = 8192;
  memcpy(area, data, size);
  area[size] = '\0';
  HttpState state = READ_HEADER;
  size_t lineStart = 0, lineEnd = 0;
  bool first = true;
  RequestLine line;
  RequestHeaders headers;
  for (size_t i = 0; i < size; i++) {
    HttpState previous = state;
    uint8_t byte = static_cast<uint8_t>(area[i]);
    state = scanLineByte(previous, byte);
    // Records the position of a CR or LF met while in READ_HEADER; the line's terminator is later
    // written there.
    if (previous == READ_HEADER && (byte == '\r' || byte == '\n'))
      lineEnd = i;
    if (state == BODY_READ)
      break;
    // A line is handled only on the step that enters ONE_LF from another state.
    if (state != ONE_LF || previous == ONE_LF)
      continue;
    area[lineEnd] = '\0';
    char *text = area + lineStart;
    // Zero when lineEnd is not past lineStart, so the subtraction cannot wrap.
    size_t length = lineEnd > lineStart ? lineEnd - lineStart : 0;
    lineStart = i + 1;
    // The first completed line is the request line; every later one is a header line.
    if (first) {
      first = false;
      if (parseRequestLine(text, line) != 0)
        return 0;
      if (strlen(line.url) > static_cast<size_t>(kMaxUrlLength))
        __builtin_trap();
    } else if (!parseHeaderLine(text, length, headers, true)) {
      return 0;
    }
  }
  // Any boundary found must begin with "--".
  char boundary[80];
  if (multipartBoundary(headers.contentType, boundary, sizeof boundary) && strncmp(boundary, "--", 2) != 0)
    __builtin_trap();
  if (parseContentLength(headers.contentLength, 8192000) > 8192000)
    __builtin_trap();
  isSafeHostText(headers.host);
  return 0;
}
