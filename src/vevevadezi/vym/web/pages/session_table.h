// SessionTable: the web logins of the device.
//
// A login hands out a session key (the cookie "SessKey"); access checks look
// it up on every request. The table has 17 slots of which 0..15 hold logins
// (slot 16 is reserved); administrators only ever get slots 2..15, so a user
// login always finds a user session to replace in slots 0 and 1. A session
// expires when it was not visited for `sessKeyTimeout` seconds while
// `sessKeyTimer` is on.
//
// The table survives a restart of the daemon in "/var/sessions.raw": an
// 824-byte little-endian image written field by field at fixed offsets, with
// the ticks of live sessions made relative to the moment of saving so that
// they count on from the new start of the tick clock. The file holds live
// keys: it is written with mode 0600 and replaced atomically. Loading keeps a
// slot only when every field is one a login could have made.
//
// Keys are 16 characters from the 62 letters and digits, drawn from the
// cryptographic random source. One lock covers every operation, so two
// requests logging in at once never get the same slot.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

// One slot.
struct Session {
  static constexpr int kFree = -1;
  char key[17];
  int32_t level;
  int64_t lastAccess; // tick of the last visit that kept the session alive
  int64_t loginTime;  // tick of the login
  char userName[65];  // the account's name at login (rebound on load)
  int32_t state;      // kFree, else the level again
};

class SessionTable : public SessionLookup {
public:
  static constexpr uint32_t kTag = 0x00010030;
  static constexpr int kSlots = 17;
  static constexpr int kLoginSlots = 16;
  static constexpr int kFirstAdminSlot = 2;
  static constexpr int kSlotBytes = 48;
  static constexpr int kFileBytes = 8 + kSlots * kSlotBytes; // 824
  static constexpr const char *kFile = "/var/sessions.raw";
  static constexpr int kUserLevel = 2;
  static constexpr int kAdminLevel = 3;

  using Clock = int64_t (*)();

  // Sessions over the parameters `sessKeyTimer`, `sessKeyTimeout`,
  // `admin_name` and `any_name` of params; clock gives the ticks (the tick
  // clock unless a test drives it).
  explicit SessionTable(params::ParamTable &params, Clock clock = nullptr);
  SessionTable(const SessionTable &) = delete;
  SessionTable &operator=(const SessionTable &) = delete;

  // SessionLookup: the slot of key (its first 16 characters), kInvalidKey, or
  // kTimedOut (the session is cleared now). With refresh the visit keeps the
  // session alive.
  int find(const char *key, bool refresh) override;
  bool session(int slot, SessionInfo &info) override;

  // Opens a session of level for userName in the first free slot, else an
  // expired one, else the least recently visited live slot of a level not
  // above type; administrators (type 3) only in slots 2..15. The slot with
  // its new key in key (17 bytes), or -1 when no slot qualifies or the random
  // source failed.
  int login(int level, const char *userName, int type, char *key);
  // Clears the live session of key; false when there is none.
  bool logout(const char *key);
  // Live, unexpired sessions of level 3 and of level 2 in slots 0..15.
  void countLogins(int *admins, int *users) override;

  // 1 when the table was written to path (an appliance path), 0 when the file
  // could not be made.
  int save(const char *path);
  // 1 when the table was restored from path; else the file is deleted, the
  // slots are cleared and 0. A start count ("KickOff") of 0 discards it.
  int load(const char *path);

  // The file image of the table as save writes it (ticks relative to now).
  std::string image();
  // Tests only: the slot as it stands.
  Session slot(int index);

private:
  int64_t now() const;
  bool expiredLocked(Session &s, int64_t now);
  void clearAll();
  bool restoreSlot(const uint8_t *bytes, Session &s, int index, int64_t now);
  std::string boundName(int level) const;

  params::ParamTable &params_;
  Clock clock_;
  std::mutex lock_;
  Session slots_[kSlots];
};

} // namespace vym::web
