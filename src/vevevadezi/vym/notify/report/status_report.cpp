#include "vevevadezi/vym/notify/report/status_report.h"

#include <stdio.h>
#include <string.h>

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

bool isCredentialName(const char *name) {
  static const char *const kParts[] = {"pwd", "passphrase", "community", "commu_", "keyval", "psk", "wkey"};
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
  if (!parametersOnly)
    o += memoryInfo();
  o += parameterList(showCredentials);
  return o;
}

} // namespace vym::notify
