#include "vevevadezi/vym/maint/certs/cert_request.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/maint/cert_fields.h"

namespace vym::maint {

namespace {

// The longest item that may be taken as an address.
constexpr size_t kMaxAddressItem = 46;

struct SubjectKey {
  int slot;
  int nid;
};
// The order of the subject entries; the domain components follow the common
// name, the e-mail address comes last.
const SubjectKey kLeadingKeys[] = {
    {SlotCtry, NID_countryName},    {SlotSn, NID_stateOrProvinceName},    {SlotLn, NID_localityName},
    {SlotOn, NID_organizationName}, {SlotOu, NID_organizationalUnitName}, {SlotCn, NID_commonName},
};

bool addEntry(X509_NAME *name, int nid, const std::string &text) {
  if (text.empty())
    return true;
  return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>(text.data()),
                                    static_cast<int>(text.size()), -1, 0) == 1;
}

bool fillSubject(X509_NAME *name, const CertFields &fields) {
  for (const SubjectKey &key : kLeadingKeys)
    if (!addEntry(name, key.nid, fields.field(key.slot)))
      return false;
  std::string dc = fields.field(SlotDc);
  for (size_t at = 0; at <= dc.size();) {
    size_t end = dc.find('/', at);
    if (end == std::string::npos)
      end = dc.size();
    if (!addEntry(name, NID_domainComponent, dc.substr(at, end - at)))
      return false;
    at = end + 1;
  }
  return addEntry(name, NID_pkcs9_emailAddress, fields.field(SlotMail));
}

bool addAltNames(X509_REQ *request, const CertFields &fields) {
  std::string text = altNameText(fields.field(SlotSan));
  if (text.empty())
    return true;
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, text.c_str());
  if (ext == nullptr)
    return false;
  STACK_OF(X509_EXTENSION) *list = sk_X509_EXTENSION_new_null();
  bool ok =
      list != nullptr && sk_X509_EXTENSION_push(list, ext) > 0 && X509_REQ_add_extensions(request, list) == 1;
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  if (list == nullptr)
    X509_EXTENSION_free(ext);
  return ok;
}

// A random serial number of 63 bits, never 0: a regenerated certificate
// never repeats issuer and serial number of an earlier one.
bool setRandomSerial(X509 *cert) {
  uint64_t serial = 0;
  while (serial == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial) != 1)
      return false;
    serial &= INT64_MAX;
  }
  return ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial) == 1;
}

bool setTime(ASN1_TIME *time, const CertFields &fields, int yearSlot) {
  std::string text = validityText(text::leadingInt(fields.field(yearSlot).c_str()),
                                  text::leadingInt(fields.field(yearSlot + 1).c_str()),
                                  text::leadingInt(fields.field(yearSlot + 2).c_str()));
  return ASN1_TIME_set_string(time, text.c_str()) == 1;
}

bool copyExtensions(X509 *cert, X509_REQ *request) {
  STACK_OF(X509_EXTENSION) *list = X509_REQ_get_extensions(request);
  bool ok = true;
  for (int i = 0; ok && i < sk_X509_EXTENSION_num(list); ++i)
    ok = X509_add_ext(cert, sk_X509_EXTENSION_value(list, i), -1) == 1;
  sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
  return ok;
}

} // namespace

bool isSupportedKeyBits(int bits) {
  return bits == 1024 || bits == 2048 || bits == 4096;
}

std::string altNameText(const std::string &san) {
  std::string out;
  for (size_t at = 0; at < san.size();) {
    size_t end = san.find_first_of(", ", at);
    if (end == std::string::npos)
      end = san.size();
    std::string item = san.substr(at, end - at);
    at = end + 1;
    if (item.empty())
      continue;
    net::SockAddress address;
    bool ip = item.size() <= kMaxAddressItem && address.initText(item.c_str()) && address.isHostAddress();
    std::string entry = std::string(out.empty() ? "" : ", ") + (ip ? "IP:" : "DNS:") + item;
    if (out.size() + entry.size() > static_cast<size_t>(kMaxAltNameText))
      break;
    out += entry;
  }
  return out;
}

std::string validityText(int year, int month, int day) {
  char text[32];
  if (year < 2050)
    snprintf(text, sizeof text, "%02d%02d%02d000000Z", year % 100, month, day);
  else
    snprintf(text, sizeof text, "%04d%02d%02d000000Z", year, month, day);
  return text;
}

X509_REQ *buildCertRequest(const CertFields &fields, EVP_PKEY *key) {
  X509_REQ *request = X509_REQ_new();
  if (request == nullptr)
    return nullptr;
  if (X509_REQ_set_version(request, X509_REQ_VERSION_1) == 1 &&
      fillSubject(X509_REQ_get_subject_name(request), fields) && addAltNames(request, fields) &&
      X509_REQ_set_pubkey(request, key) == 1)
    return request;
  X509_REQ_free(request);
  return nullptr;
}

X509 *buildSelfSignedCertificate(X509_REQ *request, EVP_PKEY *key, const CertFields &fields) {
  X509 *cert = X509_new();
  if (cert == nullptr)
    return nullptr;
  const X509_NAME *subject = X509_REQ_get_subject_name(request);
  if (X509_set_version(cert, X509_VERSION_3) == 1 && setRandomSerial(cert) &&
      X509_set_issuer_name(cert, subject) == 1 && X509_set_subject_name(cert, subject) == 1 &&
      setTime(X509_getm_notBefore(cert), fields, SlotSYear) &&
      setTime(X509_getm_notAfter(cert), fields, SlotEYear) && copyExtensions(cert, request) &&
      X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0)
    return cert;
  X509_free(cert);
  return nullptr;
}

} // namespace vym::maint
