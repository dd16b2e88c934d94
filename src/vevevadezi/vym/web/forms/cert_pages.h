// The certificate pages: show the device's certificates and its CA store,
// generate a key with a self-signed certificate or a request, take uploaded
// certificates and PKCS#12 files, and delete them.
//
// The PKCS#12 upload form must send the file part first and the password
// field last: the password is the last line of the upload.
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

inline constexpr const char *kCertNotInstalled = "The certificate could not be installed. The cause is "
                                                 "unknown.<br>It may have an incorrect format. Make sure "
                                                 "that it is encoded in Base64.";
// A PKCS#12 file whose pair the sessions would not serve, or an S/MIME
// recipient certificate whose key could not protect the mails: the old pair
// or certificate stays.
inline constexpr const char *kCertKeyTooShort =
    "The certificate could not be installed: its key is shorter than 1024 bits. The installed certificate "
    "is kept.";
inline constexpr const char *kCertKeyMismatch =
    "The certificate could not be installed: the key does not belong to the certificate. The installed "
    "certificate is kept.";
inline constexpr const char *kCertKeyNotRsa =
    "The certificate could not be installed: mails can only be encrypted for an RSA key. The installed "
    "certificate is kept.";
inline constexpr const char *kCertFieldsIncomplete =
    "One or more required fields have not been completed or have been completed incorrectly.";

int showCaPage(PageRequest &request);
int certificatePage(PageRequest &request);
int certGenerateCgi(PageRequest &request);
int certStoreCgi(PageRequest &request);
int cleanCertsPage(PageRequest &request);

// Installs the handlers above and the four show pages.
void installCertPages(const class PageRegistry &pages);

} // namespace vym::web
