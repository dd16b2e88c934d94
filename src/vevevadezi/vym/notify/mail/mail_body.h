// The MIME part of an outgoing mail, which follows its header lines: the body
// as plain UTF-8 text, or, with `smtp_sign` on, the body wrapped as S/MIME
// (signed, or encrypted with `smtp_encrypt`) by the wrapper that start-up
// installs from the certificate side.
#pragma once

#include <string>

namespace vym::text {
class ByteBuffer;
} // namespace vym::text

namespace vym::notify {

// Wraps the content of in (inPath and outPath stay null here) into out as a
// whole S/MIME text beginning with its own MIME header lines; 1 done, 0 failed.
using SmimeWrapper = int (*)(const char *inPath, text::ByteBuffer *in, text::ByteBuffer *out,
                             const char *outPath);

// The wrapper in use; without one every wrapping fails.
void setSmimeWrapper(SmimeWrapper wrapper);
bool smimeWrapperInstalled();

// The MIME header lines, the empty line and the body. When the wrapping
// fails, the mail carries a notice of the failure instead of the body, so
// that nothing meant to be signed or encrypted goes out as plain text.
std::string mimeBody(const std::string &body);

} // namespace vym::notify
