// Param: one named, typed setting or run-time status value.
//
// Every road into a parameter goes through the same few operations: validate
// checks a text, store writes it (no validation), set does both for user input
// and reports what the change needs (ParamAction), storeUnmarked writes a value
// the daemon keeps for itself, and setBySnmp runs the SNMP SET phases. Each
// parameter guards its value with its own (recursive) mutex; text values are
// handed out as copies taken under that mutex, never as pointers into the object.
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string>

#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/snmp_set.h"

namespace vym::params {

class Param {
public:
  // Longest text that set accepts.
  static constexpr size_t kMaxSetLength = 1024;

  Param(const char *name, uint32_t flags);
  virtual ~Param();
  Param(const Param &) = delete;
  Param &operator=(const Param &) = delete;

  const char *name() const { return name_; }
  uint32_t flags() const { return flags_.load(std::memory_order_relaxed); }
  bool hasAnyFlag(uint32_t bits) const { return (flags() & bits) != 0; }

  // Hidden is the one flag that changes at run time: the product lacks the
  // feature or the port. Lookups treat a hidden parameter as absent.
  void setHidden(bool hidden);
  bool isHidden() const { return hasAnyFlag(ParamFlags::Hidden); }

  // What an accepted change of this parameter needs, by its flags: nothing
  // for hidden and volatile ones, else Changed, Restart or Reboot.
  int changeAction() const;

  // The modified mark: set when the value changed since the mark was last taken.
  bool isModified() const { return modified_.load() != 0; }
  // Clears the mark and returns whether it was set (the change actions use it).
  bool takeModified() { return modified_.exchange(0) != 0; }

  // The parameter's mutex. A failure is printed and the caller carries on.
  void lock() const;
  void unlock() const;

  virtual ParamClass paramClass() const = 0;
  // True for the parameter's own class and the classes it derives from.
  virtual bool isA(ParamClass c) const { return c == paramClass(); }

  // 1 when text is an acceptable value, else 0. Does not change the value.
  virtual int validate(const char *text) const = 0;
  // Writes the value without validation: 1 stored or unchanged, 0 refused (the
  // address classes also answer 0 for an unchanged value). len -1: up to the NUL.
  virtual int store(const char *text, int len) = 0;
  // The value as pages show it (Secret masked, Translate translated).
  virtual std::string toText() const = 0;
  // A chosen column or row of the value; the P3List selectors are in p3_list.h.
  virtual std::string text(int selector) const;
  // A value the daemon writes itself (a start-up choice, a read-back of
  // hardware, a USB device row, a status figure): written as store writes it,
  // but the write leaves no change mark, so no batch saves it, restarts for it
  // or reports it as the user's change. A mark already set stays. The
  // parameter's mutex is held across the store, so another writer's mark is
  // never lost in between. The result is store's.
  int storeUnmarked(const char *text, int len = -1);
  // The file form: never masked, never translated.
  virtual std::string fileText() const = 0;
  // Writes the file form to f; returns the characters written.
  int print(FILE *f) const;
  // 1 when the value is set (non-empty, selected, non-zero address).
  virtual int hasValue() const = 0;
  virtual int rowCount() const { return 1; }
  virtual int isOn() const { return 0; }
  virtual int isOff() const { return 1; }

  // User input: validate, then store. Returns 0 when refused; 0 as well (after
  // storing) for Hidden and Volatile parameters; else Changed for ApplyNow,
  // Restart for NeedsRestart, Reboot otherwise, also when the value is unchanged.
  // len -1 means up to the NUL; texts longer than kMaxSetLength and texts with a
  // NUL inside len are refused.
  int set(const char *text, int len = -1);

  // The raw SNMP value (see each class): 1 with the bytes in out, 0 when the
  // parameter is Hidden or NoSnmp or has nothing to serve.
  int snmpValue(std::string &out) const;

  // One SET phase for one variable binding of a request; returns an SnmpError
  // status. RESERVE1 checks type, length and value (strings are copied and
  // terminated, then validated); ACTION keeps the old value in the request and
  // writes the new one; COMMIT runs ParamTable::commit; UNDO restores the kept
  // value and modified mark; FREE drops what the request kept.
  int setBySnmp(SnmpSetRequest &request, int mode, const void *value, int type, size_t len);

protected:
  // Class parts of the SNMP road, called by snmpValue and setBySnmp.
  virtual int snmpBytes(std::string &out) const = 0;
  virtual int snmpCheck(const void *value, int type, size_t len) const = 0;
  virtual int snmpApply(const void *value, int type, size_t len) = 0;
  // Copy the value and mark into u, and back; both take the mutex.
  virtual void keepUndo(SnmpUndo &u) const = 0;
  virtual void restoreUndo(const SnmpUndo &u) = 0;

  // Prints why a text with CR, LF or NUL is refused (such a text would break the
  // one-line-per-parameter file).
  void reportLineBreak() const;

  // Holds the parameter's mutex for one scope.
  class Guard {
  public:
    explicit Guard(const Param &p) : p_(p) { p_.lock(); }
    ~Guard() { p_.unlock(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

  private:
    const Param &p_;
  };

  std::atomic<uint8_t> modified_{0};

private:
  const char *name_;
  std::atomic<uint32_t> flags_;
  mutable pthread_mutex_t mutex_;
};

// The class-checked downcast: null when p is null or not of class T.
template <class T>
T *paramAs(Param *p) {
  return p != nullptr && p->isA(T::kClass) ? static_cast<T *>(p) : nullptr;
}
template <class T>
const T *paramAs(const Param *p) {
  return p != nullptr && p->isA(T::kClass) ? static_cast<const T *>(p) : nullptr;
}

// True when text holds CR or LF within its first len bytes, or a NUL before len.
bool hasLineBreakOrNul(const char *text, size_t len);

} // namespace vym::params
