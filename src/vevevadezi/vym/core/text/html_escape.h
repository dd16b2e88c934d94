// Escaping of text from outside the device (USB strings, client names, form
// fields) where a page shows it.
#pragma once

#include <stddef.h>
#include <string>

namespace vym::text {

// Appends text with the characters that HTML gives a meaning (& < > " ')
// replaced by entities, so that it shows as text in element content and in
// quoted attribute values.
void appendHtmlEscaped(std::string &out, const char *text, size_t length);
std::string htmlEscaped(const char *text);

} // namespace vym::text
