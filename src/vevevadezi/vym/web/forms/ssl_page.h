// The SSL pages: the cipher of the request's own connection, the ciphers the
// server offers it, the library's version and the encryption level set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// A cipher description (the protocol, a blank, then the library's own
// description of the cipher) as table cells: the first two words with a cell
// border between them; for the details page all words joined by ", ",
// leaving out every later word that starts with "SSL" or "TLS".
std::string cipherCells(const std::string &described, bool details);
// What a service's TLS cell shows when it stored no description.
inline constexpr const char *kNoTlsDescription = "[Error]";
// The cells of a TLS description a service stored (the USB server's, the
// POP3 and SMTP clients'), formatted as above; kNoTlsDescription for "".
std::string serviceTlsCells(const std::string &described, bool details);
// "Ciphers_<k>" with two ciphers ("<td>version+name</td>") each, an odd last
// one in a row of its own, and "Ciphers#" the number of full pairs.
void setCipherListVars(VariableStore &vars, const std::vector<std::pair<std::string, std::string>> &ciphers);
// The library version as the details page shows it: from "Lib 3.0.19 27 Jan
// 2026" the text "3.0.19, 27 Jan 2026".
std::string libraryVersionText(const char *version);
// The name of an encryption level (`security` 1 to 4), null for any other.
const char *encryptionLevelName(int security);

// "/security/ssl.html" and "/security/details.html", both with the TLS
// descriptions of the USB server ("KivSSL") and the mail clients ("Pop3SSL",
// "SmtpSSL").
int sslPage(PageRequest &request, const FormContext &form);

} // namespace vym::web
