// What the key generator writes into a request or certificate: the subject
// from the field store, the subjectAltName text, the validity times, the
// serial number. Pure builders over OpenSSL objects, testable without files.
#pragma once

#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct X509_req_st X509_REQ;
typedef struct x509_st X509;

namespace vym::maint {

class CertFields;

// The longest subjectAltName text (bytes, without its NUL).
constexpr int kMaxAltNameText = 256;

// The key sizes the generator makes (the choices of the certificate form).
bool isSupportedKeyBits(int bits);

// The subjectAltName text of a san field: items cut at commas and blanks,
// "IP:" for a host address of at most 46 characters, "DNS:" for any other,
// joined by ", "; an item that would pass kMaxAltNameText ends the list.
// "" for a field without items.
std::string altNameText(const std::string &san);

// An ASN.1 time at midnight: UTCTime "YYMMDD000000Z" before 2050,
// GeneralizedTime "YYYYMMDD000000Z" from 2050 on.
std::string validityText(int year, int month, int day);

// A request for key with the subject of the field store (C, ST, L, O, OU,
// CN, one DC per '/'-separated component, emailAddress; empty fields left
// out) and the subjectAltName extension; unsigned. Null when a field or the
// extension is refused (errors queued).
X509_REQ *buildCertRequest(const CertFields &fields, EVP_PKEY *key);

// A version 3 certificate issued by the request's subject to itself, with
// the request's extensions and key, a random positive serial number and the
// validity of the field store's dates; signed with key and SHA-256. Null on
// any failure (errors queued).
X509 *buildSelfSignedCertificate(X509_REQ *request, EVP_PKEY *key, const CertFields &fields);

} // namespace vym::maint
