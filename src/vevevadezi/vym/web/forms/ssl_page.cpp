#include "vevevadezi/vym/web/forms/ssl_page.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <sstream>
#include <string.h>

#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/notify/mail_figures.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/usbsrv/usb_server.h"
#include "vevevadezi/vym/web/pages/page_registry.h"

namespace vym::web {

namespace {

std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) {
    out.push_back(word);
  }
  return out;
}

bool namesProtocol(const std::string &word) {
  return word.compare(0, 3, "SSL") == 0 || word.compare(0, 3, "TLS") == 0;
}

// The request's cipher as its protocol and the library's description.
std::string describeCipher(const SSL *ssl) {
  const SSL_CIPHER *cipher = ssl != nullptr ? SSL_get_current_cipher(ssl) : nullptr;
  if (cipher == nullptr) {
    return "";
  }
  char description[256];
  if (SSL_CIPHER_description(cipher, description, sizeof description) == nullptr) {
    return "";
  }
  return std::string(SSL_get_version(ssl)) + " " + description;
}

std::vector<std::pair<std::string, std::string>> offeredCiphers(const SSL *ssl) {
  std::vector<std::pair<std::string, std::string>> out;
  STACK_OF(SSL_CIPHER) *list = SSL_get_ciphers(ssl);
  for (int i = 0; list != nullptr && i < sk_SSL_CIPHER_num(list); ++i) {
    const SSL_CIPHER *c = sk_SSL_CIPHER_value(list, i);
    out.emplace_back(SSL_CIPHER_get_version(c), SSL_CIPHER_get_name(c));
  }
  return out;
}

void setConnectionVars(PageRequest &request, bool details) {
  const SSL *ssl = request.tlsSession();
  VariableStore &vars = request.variables();
  std::string described = describeCipher(ssl);
  if (!described.empty()) {
    vars.setVar("CipherInfo", cipherCells(described, details).c_str());
  } else if (!details) {
    vars.setVar("CipherInfo", "<td></td>");
  }
  if (details) {
    vars.setVar("SSLEAY_VERSION", libraryVersionText(OpenSSL_version(OPENSSL_VERSION)).c_str());
    if (ssl != nullptr) {
      setCipherListVars(vars, offeredCiphers(ssl));
    }
  }
}

// The last TLS descriptions of the USB server and the mail clients.
void setServiceTlsVars(VariableStore &vars, bool details) {
  const struct {
    const char *name;
    std::string described;
  } services[] = {
      {"KivSSL", usbsrv::kivSslDescription()},
      {"Pop3SSL", notify::mailStatistics().pop3TlsText()},
      {"SmtpSSL", notify::mailStatistics().smtpTlsText()},
  };
  for (const auto &service : services) {
    vars.setVar(service.name, serviceTlsCells(service.described, details).c_str());
  }
}

} // namespace

std::string serviceTlsCells(const std::string &described, bool details) {
  return described.empty() ? text::getmuText(kNoTlsDescription) : cipherCells(described, details);
}

std::string cipherCells(const std::string &described, bool details) {
  std::vector<std::string> w = words(described);
  if (!details) {
    return w.empty() ? "" : w[0] + " </td><td> " + (w.size() > 1 ? w[1] : "");
  }
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (i > 0 && namesProtocol(w[i])) {
      continue;
    }
    out += (out.empty() ? "" : ", ") + w[i];
  }
  return out;
}

void setCipherListVars(VariableStore &vars, const std::vector<std::pair<std::string, std::string>> &ciphers) {
  std::string row;
  int k = 0;
  for (size_t i = 0; i < ciphers.size(); ++i) {
    row += "<td>" + ciphers[i].first + "+" + ciphers[i].second + "</td>";
    if (i % 2 == 1 || i + 1 == ciphers.size()) {
      vars.setIndexedVar("Ciphers_", k++, row.c_str());
      row.clear();
    }
  }
  vars.setVarf("Ciphers#", "%d", static_cast<int>(ciphers.size() / 2));
}

std::string libraryVersionText(const char *version) {
  std::string text = version != nullptr ? version : "";
  size_t start = text.find(' ');
  if (start == std::string::npos) {
    return text;
  }
  start += 1;
  size_t end = text.find(' ', start);
  std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return word + "," + (end == std::string::npos ? "" : text.substr(end));
}

const char *encryptionLevelName(int security) {
  static const char *const names[] = {"Low", "Medium", "High", "Any"};
  return security >= 1 && security <= 4 ? names[security - 1] : nullptr;
}

int sslPage(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result != 1) {
    return result;
  }
  bool details =
      strcmp(form.pages.currentPagePath(request.pageIndex(), nullptr), "/security/details.html") == 0;
  setConnectionVars(request, details);
  setServiceTlsVars(request.variables(), details);
  const auto *security = params::paramAs<params::IntParam>(form.table.find("security"));
  const char *level = security != nullptr ? encryptionLevelName(security->value()) : nullptr;
  if (level != nullptr) {
    request.variables().setVar("EncLevel", text::getmuText(level));
  }
  return 1;
}

} // namespace vym::web
