#include "vevevadezi/vym/notify/report/status_report.h"

#include <stdio.h>
#include <string.h>

#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/notify/report/notification_mail.h"
#include "vevevadezi/vym/params/param.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::notify {

namespace {

constexpr uint32_t kUnlisted = params::ParamFlags::ReadOnly | params::ParamFlags::NoSnmp |
                               params::ParamFlags::Volatile | params::ParamFlags::Hidden;

std::string memoryInfo() {
  std::string o = "\r\n=== Memory info ===================================================\r\n\r\n";
  // A statistics file of the kernel: real on the host too.
  FILE *f = fopen("/proc/meminfo", "r");
  if (f == nullptr)
    return o;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    size_t n = strcspn(line, "\r\n");
    o += "\t" + std::string(line, n) + "\r\n";
  }
  fclose(f);
  return o;
}

std::string parameterList(bool showCredentials) {
  std::string o = "\r\n=== Params info ===================================================\r\n\r\n";
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return o;
  size_t width = 0;
  for (int i = 0; i < table->count(); ++i) {
    const params::Param *p = table->at(i);
    if (!p->hasAnyFlag(kUnlisted))
      width = strlen(p->name()) > width ? strlen(p->name()) : width;
  }
  for (int i = 0; i < table->count(); ++i) {
    const params::Param *p = table->at(i);
    if (p->hasAnyFlag(kUnlisted))
      continue;
    std::string value = !showCredentials && isCredentialName(p->name()) ? "****" : p->toText();
    std::string name = p->name();
    name.resize(width > name.size() ? width : name.size(), ' ');
    o += "\t" + name + " = " + value + " \r\n";
  }
  return o;
}

} // namespace

std::string threadTable(const std::vector<runtime::TaskRow> &rows, int64_t nowTicks) {
  std::string o = " No:   Id|Name                 |  used/free  | alive dd::hh:mm:ss\r\n"
                  " --------+---------------------+-------------+-----------\r\n";
  for (const runtime::TaskRow &r : rows) {
    int64_t age = nowTicks > r.startTick ? runtime::ticksToSeconds(nowTicks - r.startTick) : 0;
    text::appendf(o, " %2d:%5d|%-20s | %5d/ -  | %3d::%02d:%02d:%02d\r\n", r.slot, r.id, r.name.c_str(),
                  r.stackSize, static_cast<int>(age / 86400), static_cast<int>(age / 3600 % 24),
                  static_cast<int>(age / 60 % 60), static_cast<int>(age % 60));
  }
  return o;
}

bool isCredentialName(const char *name) {
  static const char *const kParts[] = {"pwd",    "passphrase", "community", "commu_",
                                       "keyval", "psk",        "wkey",      "wpa_addon"};
  for (const char *part : kParts)
    if (strstr(name, part) != nullptr)
      return true;
  return false;
}

std::string fullStatusReport(const MailIdentity &id, const std::string &title, bool parametersOnly,
                             bool showCredentials) {
  std::string o = mailHeaderBox(id, parametersOnly ? "Parmeter list" : "FullStatus");
  if (!title.empty())
    o += "\r\n\t### " + title + " ###\r\n";
  if (!parametersOnly) {
    o += memoryInfo();
    o += "\r\n=== Thread info ===================================================\r\n\r\n";
    o += threadTable(runtime::TaskRegistry::rows(), runtime::tickCount());
  }
  o += parameterList(showCredentials);
  return o;
}

} // namespace vym::notify
