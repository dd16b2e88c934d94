#include "vevevadezi/vym/maint/cert_fields.h"

#include <atomic>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/maint/certs/cert_parse.h"

namespace vym::maint {

namespace {

const char *const kSlotNames[kCertSlotCount] = {
    "cn",   "on",   "ou",    "ln",   "sn",   "ctry",   "dc",   "san",   "mail",   "syear",
    "smon", "sday", "eyear", "emon", "eday", "start",  "end",  "ct",    "sha1",   "sha2",
    "i_cn", "i_on", "i_ou",  "i_ln", "i_sn", "i_ctry", "i_dc", nullptr, "i_mail",
};

std::atomic<int> genState{CertGenIdle};
std::atomic<int> lastIndex{-1};
std::atomic<unsigned long> subjectHash{0};
std::atomic<unsigned long> issuerHash{0};

// Dates compare as year * 372 + month * 31 + day.
int dateKey(int year, int month, int day) {
  return year * 372 + month * 31 + day;
}

} // namespace

CertFields &certFieldStore() {
  static CertFields fields;
  return fields;
}

const char *certSlotName(int slot) {
  return slot >= 0 && slot < kCertSlotCount ? kSlotNames[slot] : nullptr;
}

int certSlotByName(const char *name) {
  if (name == nullptr)
    return -1;
  for (int i = 0; i < kCertSlotCount; ++i)
    if (kSlotNames[i] != nullptr && strcmp(kSlotNames[i], name) == 0)
      return i;
  return -1;
}

unsigned long certSubjectHash() {
  return subjectHash.load();
}

unsigned long certIssuerHash() {
  return issuerHash.load();
}

int lastCertFile() {
  return lastIndex.load();
}

void rememberCertFile(int index) {
  lastIndex.store(index);
}

void rememberCertHashes(unsigned long subject, unsigned long issuer) {
  subjectHash.store(subject);
  issuerHash.store(issuer);
}

int certGenState() {
  return genState.load();
}

void setCertGenState(int state) {
  genState.store(state);
}

void CertFields::clearLocked() {
  writePos_ = 0;
  dropped_ = 0;
  for (int16_t &slot : slots_)
    slot = -1;
  area_[0] = '\0';
}

int CertFields::setField(int slot, const char *text, int len, int offset, const char *prefix, bool append) {
  int index = slot + offset;
  if (index < 0 || index >= kCertSlotCount) {
    fprintf(stderr, "ERROR: illegal idx:%d\n", index);
    return 1;
  }
  if (text == nullptr)
    text = "";
  size_t textLen = len < 0 ? strlen(text) : static_cast<size_t>(len);
  size_t prefixLen = prefix != nullptr ? strlen(prefix) : 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!exists_)
    return 1;
  // Prefix, text and NUL must fit before the end of the area.
  if (static_cast<size_t>(writePos_) + prefixLen + textLen + 1 > static_cast<size_t>(kAreaSize)) {
    dropped_ |= 1u << index;
    return 1;
  }
  bool joined = append && writePos_ > 0;
  if (joined)
    area_[writePos_ - 1] = index == SlotDc || index == SlotIssuer + SlotDc ? '/' : ',';
  else
    slots_[index] = static_cast<int16_t>(writePos_);
  memcpy(area_ + writePos_, prefix != nullptr ? prefix : "", prefixLen);
  memcpy(area_ + writePos_ + prefixLen, text, textLen);
  writePos_ += static_cast<int>(prefixLen + textLen);
  area_[writePos_++] = '\0';
  return 0;
}

std::string CertFields::field(int slot) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!exists_ || slot < 0 || slot >= kCertSlotCount || slots_[slot] < 0)
    return "";
  return std::string(area_ + slots_[slot]);
}

int CertFields::validateFor(int index) {
  rememberCertFile(index);
  for (int slot : {SlotCn, SlotOn, SlotLn, SlotCtry})
    if (field(slot).empty())
      return 0;
  // A country is two letters; the certificate could not carry anything else.
  std::string country = field(SlotCtry);
  if (country.size() != 2 || !isalpha(country[0]) || !isalpha(country[1]))
    return 0;
  if (index != files::CertReq) {
    int sy = text::leadingInt(field(SlotSYear).c_str()), sm = text::leadingInt(field(SlotSMon).c_str());
    int sd = text::leadingInt(field(SlotSDay).c_str()), ey = text::leadingInt(field(SlotEYear).c_str());
    int em = text::leadingInt(field(SlotEMon).c_str()), ed = text::leadingInt(field(SlotEDay).c_str());
    if (!isValidDate(sy, sm, sd) || !isValidDate(ey, em, ed) || dateKey(ey, em, ed) < dateKey(sy, sm, sd))
      return 0;
  }
  setCertGenState(CertGenValidated);
  return 1;
}

void CertFields::beginLoad() {
  std::lock_guard<std::mutex> guard(lock_);
  exists_ = true;
  clearLocked();
}

std::string CertFields::droppedFields() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string names;
  for (int i = 0; i < kCertSlotCount; ++i)
    if ((dropped_ & (1u << i)) != 0 && kSlotNames[i] != nullptr)
      names += (names.empty() ? "" : ", ") + std::string(kSlotNames[i]);
  return names;
}

void CertFields::setKeyBits(int bits) {
  std::lock_guard<std::mutex> guard(lock_);
  keyBits_ = bits;
}

int CertFields::keyBits() const {
  std::lock_guard<std::mutex> guard(lock_);
  return exists_ ? keyBits_ : 0;
}

void CertFields::setRequestText(const char *text, int len) {
  std::lock_guard<std::mutex> guard(lock_);
  if (len < 0 || len >= kBufferSize)
    len = len < 0 ? 0 : kBufferSize - 1;
  memcpy(request_, text, static_cast<size_t>(len));
  request_[len] = '\0';
  requestLength_ = len;
}

std::string CertFields::requestText() const {
  std::lock_guard<std::mutex> guard(lock_);
  return exists_ ? std::string(request_, static_cast<size_t>(requestLength_)) : std::string();
}

void CertFields::open() {
  std::lock_guard<std::mutex> guard(lock_);
  if (exists_)
    return;
  exists_ = true;
  keyBits_ = kInitialKeyBits;
  requestLength_ = 0;
  clearLocked();
}

void CertFields::release() {
  std::lock_guard<std::mutex> guard(lock_);
  exists_ = false;
  requestLength_ = 0;
  clearLocked();
}

bool CertFields::exists() const {
  std::lock_guard<std::mutex> guard(lock_);
  return exists_;
}

CertFields *getCertFields() {
  certFieldStore().open();
  return &certFieldStore();
}

void releaseCertFields() {
  int state = certGenState();
  if (state == CertGenValidated || state == CertGenRunning)
    return;
  certFieldStore().release();
  setCertGenState(CertGenIdle);
}

std::string certField(int slot) {
  return certFieldStore().field(slot);
}

int certKeyBits() {
  return certFieldStore().keyBits();
}

std::string requestText() {
  return certFieldStore().requestText();
}

int isValidDate(int year, int month, int day) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 2000 || month < 1 || month > 12 || day < 1)
    return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last ? 1 : 0;
}

} // namespace vym::maint
