// The certificate field store: the readable fields of the certificate or
// request last loaded, which the certificate pages show and the key generator
// takes its input from.
//
// One process-wide store. The pages, the start-up code and the generator task
// use it at the same time, so it is never freed: releasing it only empties it,
// and every read hands out a copy taken under the store's own mutex. Loading a
// file holds "cert::mtx" (files/cert_files.h) for the whole parse, so two
// loads never mix their fields.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

namespace vym::maint {

// The slots, and the names by which the templates and forms address them.
enum CertSlot : int {
  SlotCn = 0,    // "cn": subject common name (CN)
  SlotOn = 1,    // "on": organisation (O)
  SlotOu = 2,    // "ou": organisational unit (OU)
  SlotLn = 3,    // "ln": locality (L)
  SlotSn = 4,    // "sn": state or province (ST)
  SlotCtry = 5,  // "ctry": country (C)
  SlotDc = 6,    // "dc": domain components, joined by '/'
  SlotSan = 7,   // "san": "DNS:" names and "IP:" addresses, joined by ", "
  SlotMail = 8,  // "mail": emailAddress
  SlotSYear = 9, // "syear", "smon", "sday": start of validity
  SlotSMon = 10,
  SlotSDay = 11,
  SlotEYear = 12, // "eyear", "emon", "eday": end of validity
  SlotEMon = 13,
  SlotEDay = 14,
  SlotStart = 15, // "start", "end": composed on reading by the generator's pages
  SlotEnd = 16,
  SlotCt = 17,     // "ct": set by the web form only
  SlotSha1 = 18,   // "sha1": SHA-1 fingerprint, "AB:CD:..."
  SlotSha2 = 19,   // "sha2": SHA-256 fingerprint
  SlotIssuer = 20, // "i_cn" .. "i_dc" (20..26), "i_mail" (28): the issuer's, as 0..8
};
constexpr int kCertSlotCount = 29;

// The slot of a template name ("cn", "i_mail", ...); -1 when none.
int certSlotByName(const char *name);
// The template name of a slot; null for a slot without one or out of range.
const char *certSlotName(int slot);

// CertGenState: 0 idle, 2 input validated, 3 generating, 4 generated.
enum CertGenStateValue : int { CertGenIdle = 0, CertGenValidated = 2, CertGenRunning = 3, CertGenDone = 4 };
int certGenState();
void setCertGenState(int state);

class CertFields {
public:
  static constexpr int kAreaSize = 1988;
  static constexpr int kBufferSize = 4096;
  static constexpr int kIssuerOffset = 20;
  // The key size the box chooses for itself (the first-start pair, a
  // generation that names none): 2048 bits. Keys of 1024 bits that a user
  // asks for or imports are still served (tls_session.h has the floor).
  static constexpr int kInitialKeyBits = 2048;

  CertFields() { clearLocked(); }

  // Stores len bytes of text (-1: up to its NUL) in slot + offset, behind
  // prefix (or none). With append the text continues the text written last:
  // its NUL becomes '/' for the domain components and ',' for any other slot,
  // and the slot is left as it was. 0 stored; 1 refused: a slot past 28 (with
  // "ERROR: illegal idx:%d"), a released store, or an area too full for
  // prefix, text and NUL.
  int setField(int slot, const char *text, int len, int offset, const char *prefix, bool append);
  // A copy of the slot's text; "" when unset or the store is released.
  std::string field(int slot) const;
  // Checks the input of a generation for the certificate (3) or request (6):
  // cn, on, ln and ctry set, ctry two letters; for a certificate valid start and end dates, the
  // end not before the start. Then CertGenState 2; 1. Failing: 0, only the
  // index remembered.
  int validateFor(int index);

  // Empties the store for a new load (all slots unset, the area from its start).
  void beginLoad();
  // The names of the fields refused since beginLoad because the area had no
  // room left for them, joined by ", "; "" when every field fit.
  std::string droppedFields() const;
  void setKeyBits(int bits);
  int keyBits() const;
  // The request's PEM text (the second work buffer).
  void setRequestText(const char *text, int len);
  std::string requestText() const;

  // getCertFields / releaseCertFields.
  void open();
  void release();
  bool exists() const;

private:
  mutable std::mutex lock_;
  bool exists_ = false;
  int32_t keyBits_ = kInitialKeyBits;
  int writePos_ = 0;
  uint32_t dropped_ = 0; // slot bits
  int16_t slots_[kCertSlotCount];
  char area_[kAreaSize] = {};
  char request_[kBufferSize] = {};
  int requestLength_ = 0;

  void clearLocked();
};

// The store, opened (emptied, keyBits kInitialKeyBits) when it was not.
CertFields *getCertFields();
// Empties the store and sets CertGenState 0, unless a generation is
// prepared or running (state 2 or 3): then nothing happens.
void releaseCertFields();
// The slot's text; "" when unset or when the store is not open.
std::string certField(int slot);
// keyBits, 0 when the store is not open.
int certKeyBits();
// The request text held by the store; "" when it is not open.
std::string requestText();

// 1 for a date from 2000 on with a real month and day (Gregorian leap years).
int isValidDate(int year, int month, int day);

// The subject and issuer name hashes of the certificate last loaded, and the
// CertFile index last loaded or validated.
unsigned long certSubjectHash();
unsigned long certIssuerHash();
int lastCertFile();

// Parses a certificate (a request for index 6) into the store. path, or the
// table's path for the index; fd, when not -1, is read instead (and closed).
// Under "cert::mtx". 1, or 0 when the file cannot be opened or parsed.
int loadCertFields(int index, const char *path, int fd);

// Reads the request file into the store: 1, or 0 without the file or store.
int loadRequestText();

} // namespace vym::maint
