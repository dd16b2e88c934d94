#include "vevevadezi/vym/web/pages/session_table.h"

#include <ctype.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/core/text/random_text.h"
#include "vevevadezi/vym/params/int_param.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::web {

namespace {

constexpr int kKeyLength = 16;

// Offsets inside a slot of the file.
constexpr int kKeyAt = 0;
constexpr int kLevelAt = 20;
constexpr int kLastAccessAt = 24;
constexpr int kLoginTimeAt = 32;
constexpr int kStateAt = 44;

void clearSession(Session &s) {
  memset(&s, 0, sizeof s);
  s.state = Session::kFree;
}

bool isLive(const Session &s) {
  return s.state != Session::kFree;
}

bool isKey(const uint8_t *bytes) {
  for (int i = 0; i < kKeyLength; ++i) {
    if (!isalnum(bytes[i])) {
      return false;
    }
  }
  return bytes[kKeyLength] == '\0';
}

void copyName(char (&dst)[65], const std::string &name) {
  size_t n = name.copy(dst, sizeof dst - 1);
  dst[n] = '\0';
}

void putSlot(uint8_t *p, const Session &s, int64_t now) {
  memset(p, 0, SessionTable::kSlotBytes);
  text::putLe32(p + kStateAt, static_cast<uint32_t>(s.state));
  if (!isLive(s)) {
    return;
  }
  memcpy(p + kKeyAt, s.key, kKeyLength);
  text::putLe32(p + kLevelAt, static_cast<uint32_t>(s.level));
  text::putLe64(p + kLastAccessAt, static_cast<uint64_t>(s.lastAccess - now));
  text::putLe64(p + kLoginTimeAt, static_cast<uint64_t>(s.loginTime - now));
}

} // namespace

SessionTable::SessionTable(params::ParamTable &params, Clock clock)
    : params_(params), clock_(clock != nullptr ? clock : runtime::uptimeTicks) {
  clearAll();
}

int64_t SessionTable::now() const {
  return clock_();
}

void SessionTable::clearAll() {
  for (Session &s : slots_) {
    clearSession(s);
  }
}

// Expired when the timer is on, a time-out is set and more whole seconds than
// the time-out passed since the last visit; an expired slot is cleared.
bool SessionTable::expiredLocked(Session &s, int64_t at) {
  const params::Param *timer = params_.findIncludingHidden("sessKeyTimer");
  const auto *timeout = params::paramAs<params::IntParam>(params_.findIncludingHidden("sessKeyTimeout"));
  if (timer == nullptr || !timer->isOn() || timeout == nullptr || timeout->value() == 0) {
    return false;
  }
  if (runtime::ticksToSeconds(at - s.lastAccess) > timeout->value()) {
    clearSession(s);
    return true;
  }
  return false;
}

int SessionTable::find(const char *key, bool refresh) {
  if (key == nullptr || strlen(key) < static_cast<size_t>(kKeyLength)) {
    return kInvalidKey;
  }
  std::lock_guard<std::mutex> hold(lock_);
  int64_t at = now();
  for (int i = 0; i < kSlots; ++i) {
    Session &s = slots_[i];
    if (!isLive(s) || strncmp(s.key, key, kKeyLength) != 0) {
      continue;
    }
    if (expiredLocked(s, at)) {
      return kTimedOut;
    }
    if (refresh) {
      s.lastAccess = at;
    }
    return i;
  }
  return kInvalidKey;
}

bool SessionTable::session(int slot, SessionInfo &info) {
  if (slot < 0 || slot >= kSlots) {
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  const Session &s = slots_[slot];
  if (!isLive(s)) {
    return false;
  }
  memcpy(info.key, s.key, sizeof info.key);
  memcpy(info.user, s.userName, sizeof info.user);
  info.level = s.level;
  return true;
}

int SessionTable::login(int level, const char *userName, int type, char *key) {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t at = now();
  int first = type == kAdminLevel ? kFirstAdminSlot : 0;
  int chosen = -1;
  int oldest = -1;
  for (int i = first; i < kLoginSlots && chosen < 0; ++i) {
    Session &s = slots_[i];
    if (!isLive(s) || expiredLocked(s, at)) {
      chosen = i;
    } else if (s.level <= type && (oldest < 0 || s.lastAccess < slots_[oldest].lastAccess)) {
      oldest = i;
    }
  }
  if (chosen < 0) {
    chosen = oldest;
  }
  if (chosen < 0) {
    return -1;
  }
  Session fresh;
  clearSession(fresh);
  if (!text::randomAlnum(fresh.key, kKeyLength)) {
    return -1;
  }
  fresh.key[kKeyLength] = '\0';
  fresh.level = type;
  fresh.state = level;
  fresh.lastAccess = fresh.loginTime = at;
  copyName(fresh.userName, userName != nullptr ? userName : "");
  slots_[chosen] = fresh;
  memcpy(key, fresh.key, kKeyLength + 1);
  return chosen;
}

bool SessionTable::logout(const char *key) {
  if (key == nullptr || strlen(key) < static_cast<size_t>(kKeyLength)) {
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (Session &s : slots_) {
    if (isLive(s) && strncmp(s.key, key, kKeyLength) == 0) {
      clearSession(s);
      return true;
    }
  }
  return false;
}

void SessionTable::countLogins(int *admins, int *users) {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t at = now();
  int a = 0;
  int u = 0;
  for (int i = 0; i < kLoginSlots; ++i) {
    Session &s = slots_[i];
    if (!isLive(s) || expiredLocked(s, at)) {
      continue;
    }
    a += s.level == kAdminLevel;
    u += s.level == kUserLevel;
  }
  if (admins != nullptr) {
    *admins = a;
  }
  if (users != nullptr) {
    *users = u;
  }
}

std::string SessionTable::image() {
  std::lock_guard<std::mutex> hold(lock_);
  int64_t at = now();
  std::string out(kFileBytes, '\0');
  auto *p = reinterpret_cast<uint8_t *>(&out[0]);
  text::putLe32(p, kTag);
  for (int i = 0; i < kSlots; ++i) {
    Session &s = slots_[i];
    if (i < kLoginSlots && isLive(s)) {
      expiredLocked(s, at);
    }
    putSlot(p + 8 + i * kSlotBytes, s, at);
  }
  return out;
}

int SessionTable::save(const char *path) {
  // The file holds live keys: nobody but the daemon may read it.
  return files::replaceFileAtomically(path, image(), 0600);
}

std::string SessionTable::boundName(int level) const {
  const params::Param *name = params_.findIncludingHidden(level == kAdminLevel ? "admin_name" : "any_name");
  return name != nullptr ? name->toText() : std::string();
}

// A slot of the file is kept only when it is one a login could have made: a
// key of 16 letters and digits, level 2 or 3 (an administrator never in slots
// 0 and 1), the state equal to the level, and visits in the past.
bool SessionTable::restoreSlot(const uint8_t *p, Session &s, int index, int64_t at) {
  int32_t level = static_cast<int32_t>(text::getLe32(p + kLevelAt));
  int32_t state = static_cast<int32_t>(text::getLe32(p + kStateAt));
  int64_t lastAccess = static_cast<int64_t>(text::getLe64(p + kLastAccessAt));
  int64_t loginTime = static_cast<int64_t>(text::getLe64(p + kLoginTimeAt));
  bool levelOk = level == kUserLevel || (level == kAdminLevel && index >= kFirstAdminSlot);
  if (index >= kLoginSlots || state != level || !levelOk || !isKey(p + kKeyAt) || lastAccess > 0 ||
      loginTime > 0) {
    return false;
  }
  clearSession(s);
  memcpy(s.key, p + kKeyAt, kKeyLength + 1);
  s.level = level;
  s.state = state;
  s.lastAccess = lastAccess + at;
  s.loginTime = loginTime + at;
  copyName(s.userName, boundName(level));
  return !expiredLocked(s, at);
}

int SessionTable::load(const char *path) {
  std::string resolved = platform::appPath(path);
  uint8_t bytes[kFileBytes + 1];
  ssize_t n = -1;
  if (runtime::KickOff.load() != 0) {
    int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      n = ::read(fd, bytes, sizeof bytes);
      ::close(fd);
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  clearAll();
  if (n != kFileBytes || text::getLe32(bytes) != kTag) {
    ::unlink(resolved.c_str());
    return 0;
  }
  int64_t at = now();
  for (int i = 0; i < kSlots; ++i) {
    Session &s = slots_[i];
    if (!restoreSlot(bytes + 8 + i * kSlotBytes, s, i, at)) {
      clearSession(s);
    }
  }
  return 1;
}

Session SessionTable::slot(int index) {
  std::lock_guard<std::mutex> hold(lock_);
  Session copy;
  clearSession(copy);
  if (index >= 0 && index < kSlots) {
    copy = slots_[index];
  }
  return copy;
}

} // namespace vym::web
