// LoginGuard: slows a client that guesses passwords on the login page.
//
// The login page itself locks nobody out. A client address that failed more
// than kFreeFailures times in a row must wait before its next attempt is even
// checked: 2 s after the next failure, doubling with each further one up to
// kMaxDelaySeconds. An attempt during the wait is refused unchecked and does
// not lengthen it; a correct login clears the address. So a guessing client
// gets about one try a minute, while a person who mistyped a few times is not
// held up, and a guesser cannot lock the administrator out from another
// address. Addresses are forgotten kForgetTicks after their last failure; the
// table keeps the kRecords addresses that failed most recently.
#pragma once

#include <mutex>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/runtime/tick_clock.h"

namespace vym::web {

class LoginGuard {
public:
  static constexpr int kFreeFailures = 3;
  static constexpr int kMaxDelaySeconds = 60;
  static constexpr int64_t kForgetTicks = runtime::secondsToTicks(15 * 60);
  static constexpr int kRecords = 64;

  using Clock = int64_t (*)();
  explicit LoginGuard(Clock clock = nullptr);

  // Seconds address must still wait before an attempt is checked; 0 when it
  // may try now.
  int waitSeconds(const std::string &address);
  // A wrong name or password from address.
  void failed(const std::string &address);
  // A correct login from address.
  void succeeded(const std::string &address);

private:
  struct Record {
    std::string address;
    int failures = 0;
    int64_t lastFailure = 0;
  };
  Record *findLocked(const std::string &address, int64_t now);
  int64_t delayTicks(int failures) const;

  Clock clock_;
  std::mutex lock_;
  Record records_[kRecords];
};

// The guard of the device's login page.
LoginGuard &loginGuard();

} // namespace vym::web
