// S/MIME for outgoing mails: the message signed with the device pair
// (detached, multipart/signed), or encrypted for the recipient certificate
// "/flash/cert_mime.pem" with DES-EDE3-CBC when `smtp_encrypt` is on.
#pragma once

namespace vym::text {
class ByteBuffer;
} // namespace vym::text

namespace vym::maint {

// The largest S/MIME text handed back in a buffer (bytes).
constexpr int kMaxSmimeOutput = 1 << 20;

// Input: the file inPath (an appliance path), else the content of in.
// Output: the file outPath, else out, whose content becomes the whole
// S/MIME text (the buffer grows as needed). Without `smtp_attpkey` the
// signature carries no certificate. 1 written; 0 without input or output,
// without the key or certificate needed, on a library failure, or when the
// text for out would pass kMaxSmimeOutput (nothing is ever cut).
int smimeWrapMail(const char *inPath, text::ByteBuffer *in, text::ByteBuffer *out, const char *outPath);

} // namespace vym::maint
