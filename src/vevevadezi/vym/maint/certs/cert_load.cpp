// The certificate parser: PEM certificates and requests into the field store.
//
// Name fields are read by their object identifiers as UTF-8, so a value that
// holds '/' or text beyond ASCII arrives whole and readable. Key sizes come
// from the key itself (an EC key's size is its curve's, not its signature's).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/maint/cert_fields.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

struct NameKey {
  int nid;
  int slot;
};
const NameKey kNameKeys[] = {
    {NID_commonName, SlotCn},      {NID_organizationName, SlotOn},     {NID_organizationalUnitName, SlotOu},
    {NID_localityName, SlotLn},    {NID_stateOrProvinceName, SlotSn},  {NID_countryName, SlotCtry},
    {NID_domainComponent, SlotDc}, {NID_pkcs9_emailAddress, SlotMail},
};

// Stores the name entry at position i (as UTF-8) in slot + offset.
void storeEntry(CertFields &fields, const X509_NAME *name, int i, int slot, int offset, bool append) {
  unsigned char *utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  if (len < 0) {
    ERR_clear_error();
    len = 0;
  }
  fields.setField(slot, reinterpret_cast<const char *>(utf8), len, offset, nullptr, append);
  OPENSSL_free(utf8);
}

// The first value of each key; every further domain component is appended.
void storeName(CertFields &fields, const X509_NAME *name, int offset) {
  for (const NameKey &key : kNameKeys) {
    int i = name != nullptr ? X509_NAME_get_index_by_NID(name, key.nid, -1) : -1;
    if (i < 0) {
      fields.setField(key.slot, "", 0, offset, nullptr, false);
      continue;
    }
    storeEntry(fields, name, i, key.slot, offset, false);
    while (key.nid == NID_domainComponent && (i = X509_NAME_get_index_by_NID(name, key.nid, i)) >= 0)
      storeEntry(fields, name, i, key.slot, offset, true);
  }
}

// DNS names (without an embedded NUL) and IP addresses, each behind its
// prefix, joined by ", ".
void storeAltNames(CertFields &fields, const GENERAL_NAMES *names) {
  fields.setField(SlotSan, "", 0, 0, nullptr, false);
  int added = 0;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
    char text[INET6_ADDRSTRLEN];
    const char *value = nullptr;
    int len = 0;
    const char *prefix = nullptr;
    if (name->type == GEN_DNS) {
      value = reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.dNSName));
      len = ASN1_STRING_length(name->d.dNSName);
      if (value == nullptr || len <= 0)
        value = "", len = 0;
      else if (memchr(value, '\0', static_cast<size_t>(len)) != nullptr)
        continue;
      prefix = added > 0 ? " DNS:" : "DNS:";
    } else if (name->type == GEN_IPADD) {
      int size = ASN1_STRING_length(name->d.iPAddress);
      int family = size == 4 ? AF_INET : size == 16 ? AF_INET6 : 0;
      if (family == 0 ||
          inet_ntop(family, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text) == nullptr)
        continue;
      value = text;
      len = -1;
      prefix = added > 0 ? " IP:" : "IP:";
    } else {
      continue;
    }
    fields.setField(SlotSan, value, len, 0, prefix, added > 0);
    ++added;
  }
}

bool digits(const unsigned char *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9')
      return false;
  return true;
}

// Year, month and day of a UTCTime (YYMMDD..., years 1950 to 2049) or a
// GeneralizedTime (YYYYMMDD...) into three slots from `slot`.
void storeDate(CertFields &fields, const ASN1_TIME *time, int slot) {
  if (time == nullptr)
    return;
  const unsigned char *p = ASN1_STRING_get0_data(time);
  int len = ASN1_STRING_length(time);
  char year[5];
  int yearDigits;
  if (ASN1_STRING_type(time) == V_ASN1_UTCTIME && len >= 6 && digits(p, 6)) {
    snprintf(year, sizeof year, "%s%c%c", p[0] >= '5' ? "19" : "20", p[0], p[1]);
    yearDigits = 2;
  } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME && len >= 8 && digits(p, 8)) {
    snprintf(year, sizeof year, "%c%c%c%c", p[0], p[1], p[2], p[3]);
    yearDigits = 4;
  } else {
    return;
  }
  fields.setField(slot, year, 4, 0, nullptr, false);
  fields.setField(slot + 1, reinterpret_cast<const char *>(p + yearDigits), 2, 0, nullptr, false);
  fields.setField(slot + 2, reinterpret_cast<const char *>(p + yearDigits + 2), 2, 0, nullptr, false);
}

// A digest as upper-case hexadecimal bytes joined by ':'.
void storeFingerprint(CertFields &fields, int slot, const X509 *cert, const EVP_MD *md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, md, digest, &n) != 1 || n == 0) {
    ERR_clear_error();
    return;
  }
  char text[EVP_MAX_MD_SIZE * 3];
  for (unsigned int i = 0; i < n; ++i)
    snprintf(text + i * 3, 4, "%02X:", digest[i]);
  text[n * 3 - 1] = '\0';
  fields.setField(slot, text, -1, 0, nullptr, false);
}

// The key size in bits; `none` when there is no key the library can read.
int keyBits(const EVP_PKEY *key, int none) {
  return key != nullptr ? EVP_PKEY_get_bits(key) : none;
}

int loadCertificate(FILE *file) {
  X509 *cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  if (cert == nullptr)
    return 0;
  GENERAL_NAMES *names =
      static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  rememberCertHashes(X509_subject_name_hash(cert), X509_issuer_name_hash(cert));
  CertFields &fields = *getCertFields();
  fields.beginLoad();
  storeName(fields, X509_get_subject_name(cert), 0);
  storeName(fields, X509_get_issuer_name(cert), CertFields::kIssuerOffset);
  storeAltNames(fields, names);
  storeDate(fields, X509_get0_notBefore(cert), SlotSYear);
  storeDate(fields, X509_get0_notAfter(cert), SlotEYear);
  storeFingerprint(fields, SlotSha1, cert, EVP_sha1());
  storeFingerprint(fields, SlotSha2, cert, EVP_sha256());
  // A certificate whose key the library cannot read counts 8 bits.
  fields.setKeyBits(keyBits(X509_get0_pubkey(cert), 8));
  GENERAL_NAMES_free(names);
  X509_free(cert);
  return 1;
}

int loadRequest(FILE *file) {
  X509_REQ *req = PEM_read_X509_REQ(file, nullptr, nullptr, nullptr);
  if (req == nullptr)
    return 0;
  STACK_OF(X509_EXTENSION) *extensions = X509_REQ_get_extensions(req);
  GENERAL_NAMES *names = static_cast<GENERAL_NAMES *>(
      extensions != nullptr ? X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr) : nullptr);
  CertFields &fields = *getCertFields();
  fields.beginLoad();
  storeName(fields, X509_REQ_get_subject_name(req), 0);
  storeName(fields, nullptr, CertFields::kIssuerOffset);
  storeAltNames(fields, names);
  fields.setKeyBits(keyBits(X509_REQ_get0_pubkey(req), 0));
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  X509_REQ_free(req);
  return 1;
}

} // namespace

int loadCertFieldsFromFile(int index, FILE *file) {
  if (file == nullptr)
    return 0;
  int ok = index == files::CertReq ? loadRequest(file) : loadCertificate(file);
  // A failed parse, or a part of the certificate the library did not like,
  // leaves nothing on the thread's queue for the next caller.
  ERR_clear_error();
  if (!ok)
    return 0;
  rememberCertFile(index);
  // A field that did not fit reads as empty on the pages: say so, rather than
  // let a long subject pass for one without a name.
  std::string dropped = certFieldStore().droppedFields();
  const char *name = files::certFilePath(index);
  if (!dropped.empty())
    fprintf(stderr, "Certificate fields too long to show (%s): %s\n", name != nullptr ? name : "?",
            dropped.c_str());
  return 1;
}

int loadCertFields(int index, const char *path, int fd) {
  files::CertStoreLock lock;
  if (fd < 0) {
    const char *p = path != nullptr && path[0] != '\0' ? path : files::certFilePath(index);
    if (p == nullptr)
      return 0;
    fd = open(platform::appPath(p).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return 0;
  }
  FILE *file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    return 0;
  }
  int ok = loadCertFieldsFromFile(index, file);
  fclose(file);
  return ok;
}

int loadRequestText() {
  CertFields &fields = certFieldStore();
  if (!fields.exists())
    return 0;
  char text[CertFields::kBufferSize];
  size_t have = 0;
  files::CertStoreLock lock;
  int fd = open(platform::appPath(files::certFilePath(files::CertReq)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  ssize_t n;
  while (have < sizeof text - 1 && (n = read(fd, text + have, sizeof text - 1 - have)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  fields.setRequestText(text, static_cast<int>(have));
  return 1;
}

} // namespace vym::maint
