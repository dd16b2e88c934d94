// Escaping of text from outside the device where a page shows it.
#pragma once

#include <stddef.h>
#include <string>

#include "vevevadezi/vym/core/text/html_escape.h"

namespace vym::web {

// HTML escaping lives in core (the USB device listing uses it too).
using text::appendHtmlEscaped;
using text::htmlEscaped;

// Appends text for use inside a JavaScript string literal in double or single
// quotes: quotes, backslash, control characters and '<' (so that "</script"
// cannot end the block) become escapes.
void appendJsEscaped(std::string &out, const char *text, size_t length);

// Appends a path for a link's query: every byte except letters, digits,
// "-._~" and '/' becomes "%XX", so that '?', '#', '&', blanks and quotes in a
// name neither end the link nor change its meaning.
void appendUrlEncodedPath(std::string &out, const char *text, size_t length);
std::string urlEncodedPath(const std::string &text);

} // namespace vym::web
