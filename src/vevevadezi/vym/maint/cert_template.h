// The certificate template variables of the certificate pages.
#pragma once

namespace vym::maint {

// The value of a certificate variable for the CertFile index into buf (size
// bytes with the NUL): "state" ("ISSUED"/"MISSING"), "text" (the request's
// PEM text, index 6 only), "bits", "start" and "end" ("y/m/d" as entered),
// and the field names of the store; any other name "-- internal error --".
// The length written; 0 for a size below 32 or a value that does not fit.
int certTemplateValue(int index, const char *name, char *buf, int size);

} // namespace vym::maint
