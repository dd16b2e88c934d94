/*
 * Holds the behaviour shared by every parameter: a recursive pthread mutex behind Guard, atomic
 * flags and modified mark, text setting with length and NUL checks, and the SNMP set sequence. set
 * copies and validates the text, hands it to the subclass's store, then maps the flags to the
 * action the caller must take. setBySnmp walks the agent's Reserve1, Reserve2, Action, Commit,
 * Free and Undo modes, keeping undo state in the request once per parameter before the first apply
 * and restoring it on Undo.
 */
#include "vevevadezi/vym/params/param.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/runtime/limited_log.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::params {

Param::Param(const char *name, uint32_t flags) : name_(name), flags_(flags) {
  // Recursive: storeUnmarked holds it across the class's own store.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

Param::~Param() {
  pthread_mutex_destroy(&mutex_);
}

void Param::setHidden(bool hidden) {
  if (hidden)
    flags_.fetch_or(ParamFlags::Hidden);
  else
    flags_.fetch_and(~ParamFlags::Hidden);
}

void Param::lock() const {
  int rc = pthread_mutex_lock(&mutex_);
  // pthread calls return the error code instead of setting errno, so it is copied into errno for
  // perror; the failure is only reported and the caller carries on.
  if (rc != 0) {
    errno = rc;
    perror("Param lock Mutex:");
  }
}

void Param::unlock() const {
  int rc = pthread_mutex_unlock(&mutex_);
  if (rc != 0) {
    errno = rc;
    perror("Param unlock Mutex:");
  }
}

int Param::storeUnmarked(const char *text, int len) {
  Guard g(*this);
  // The lock is held across the read, the store and the reset, so they happen as one step: an
  // unmarked parameter stays unmarked, while one already marked keeps its mark.
  bool marked = isModified();
  int rc = store(text, len);
  if (!marked)
    modified_.store(0);
  return rc;
}

std::string Param::text(int) const {
  return toText();
}

int Param::print(FILE *f) const {
  std::string t = fileText();
  if (t.empty())
    return 0;
  // Returns the number of bytes written, or 0 for an empty value or a failed write.
  return fputs(t.c_str(), f) < 0 ? 0 : static_cast<int>(t.size());
}

// A SET over SNMP or a form from the web brings such a value: one line per
// request would let a peer flood the log, so it goes through the limit of
// peer-made lines.
void Param::reportLineBreak() const {
  // Room for the longest name plus the fixed message; snprintf truncates anything longer.
  char line[ParamTable::kMaxNameLength + 80];
  snprintf(line, sizeof line, "Param %s: value refused: it holds a line break (CR or LF) or a NUL\n", name_);
  runtime::printLimited(line);
}

// Checks exactly len bytes, so an embedded NUL is found too.
bool hasLineBreakOrNul(const char *text, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
      return true;
  return false;
}

int Param::set(const char *text, int len) {
  if (text == nullptr)
    return 0;
  size_t n = len < 0 ? strlen(text) : static_cast<size_t>(len);
  if (n > kMaxSetLength) {
    errno = EINVAL;
    perror("!PARAMS SET ILLEGAL VALUES!");
    return 0;
  }
  // Text with a NUL within its length is refused and reported with the line-break message.
  if (memchr(text, '\0', n) != nullptr) {
    reportLineBreak();
    return 0;
  }
  // Short texts are copied on the stack; the heap copy is the rare case.
  char local[65];
  char *copy = local;
  // A text of 65 bytes or more has no room for its terminator in local, so it is copied to the
  // heap and freed after the store.
  if (n >= sizeof local) {
    copy = static_cast<char *>(malloc(n + 1));
    if (copy == nullptr) {
      perror("Out Of Mem in SET");
      return 0;
    }
  }
  memcpy(copy, text, n);
  copy[n] = '\0';
  int ok = validate(copy);
  // store gets -1 so that it reads the NUL-terminated copy.
  if (ok)
    ok = store(copy, -1);
  if (copy != local)
    free(copy);
  if (!ok)
    return 0;
  // A successful set returns the changeAction() code for this parameter's flags.
  return changeAction();
}

int Param::changeAction() const {
  // Hidden or Volatile wins over ApplyNow, which wins over NeedsRestart; with none of these set,
  // the change asks for a Reboot.
  uint32_t f = flags();
  if (f & (ParamFlags::Hidden | ParamFlags::Volatile))
    return 0;
  if (f & ParamFlags::ApplyNow)
    return ParamAction::Changed;
  if (f & ParamFlags::NeedsRestart)
    return ParamAction::Restart;
  return ParamAction::Reboot;
}

int Param::snmpValue(std::string &out) const {
  out.clear();
  if (hasAnyFlag(ParamFlags::Hidden | ParamFlags::NoSnmp))
    return 0;
  return snmpBytes(out);
}

int Param::setBySnmp(SnmpSetRequest &request, int mode, const void *value, int type, size_t len) {
  switch (mode) {
  case SnmpSetMode::Reserve1:
    if (hasAnyFlag(ParamFlags::Hidden | ParamFlags::NoSnmp))
      return SnmpError::NoSuchName;
    if (hasAnyFlag(ParamFlags::ReadOnly))
      return SnmpError::NoAccess;
    return snmpCheck(value, type, len);
  case SnmpSetMode::Reserve2:
    return SnmpError::NoError;
  case SnmpSetMode::Action: {
    // The agent only gets here after RESERVE1 passed; checking again costs little
    // and keeps a misbehaving caller from writing an unchecked value.
    if (hasAnyFlag(ParamFlags::Hidden | ParamFlags::NoSnmp | ParamFlags::ReadOnly))
      return SnmpError::NoAccess;
    int rc = snmpCheck(value, type, len);
    if (rc != SnmpError::NoError)
      return rc;
    // Undo state is kept only on the first Action for this parameter within a request, so an Undo
    // restores the value from before the first apply.
    if (request.kept(this) == nullptr)
      keepUndo(request.keep(this));
    return snmpApply(value, type, len);
  }
  case SnmpSetMode::Commit:
    // A committed SNMP change of ip_addr records "snmp" in ip_setby, when that parameter exists,
    // before the table commits.
    if (strcmp(name_, "ip_addr") == 0) {
      Param *setBy = request.table().find("ip_setby");
      if (setBy != nullptr)
        setBy->store("snmp", -1);
    }
    request.table().commit();
    request.drop(this);
    return SnmpError::NoError;
  case SnmpSetMode::Free:
    request.drop(this);
    return SnmpError::NoError;
  case SnmpSetMode::Undo: {
    // Without kept state, Undo changes nothing and still reports success.
    SnmpUndo *u = request.kept(this);
    if (u != nullptr) {
      restoreUndo(*u);
      request.drop(this);
    }
    return SnmpError::NoError;
  }
  // Any other mode gives GenErr.
  default:
    return SnmpError::GenErr;
  }
}

} // namespace vym::params
