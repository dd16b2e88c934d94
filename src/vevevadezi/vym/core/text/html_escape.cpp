#include "vevevadezi/vym/core/text/html_escape.h"

#include <string.h>

namespace vym::text {

void appendHtmlEscaped(std::string &out, const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
}

std::string htmlEscaped(const char *text) {
  std::string out;
  if (text != nullptr) {
    appendHtmlEscaped(out, text, strlen(text));
  }
  return out;
}

} // namespace vym::text
