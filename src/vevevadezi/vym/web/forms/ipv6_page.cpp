#include "vevevadezi/vym/web/forms/ipv6_page.h"

#include <arpa/inet.h>
#include <string.h>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::web {

namespace {

// Where the device name starts in a line of the list.
constexpr size_t kDeviceColumn = 45;
constexpr size_t kAddressDigits = 32;

// The address of a line: its first 32 hexadecimal digits; false when the
// line does not start with them.
bool parseAddress(const char *line, struct in6_addr &address) {
  for (size_t i = 0; i < kAddressDigits; i += 2) {
    int high = text::hexDigit(static_cast<unsigned char>(line[i]));
    int low = text::hexDigit(static_cast<unsigned char>(line[i + 1]));
    if (high < 0 || low < 0) {
      return false;
    }
    address.s6_addr[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

void storeRoute(void *context, const char *name, const char *value) {
  static_cast<VariableStore *>(context)->setVar(name, value);
}

} // namespace

int listIpv6Addresses(FILE *list, const char *device, VariableStore &vars) {
  int count = 0;
  char line[64];
  while (fgets(line, sizeof line, list) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    if (strlen(line) < kDeviceColumn) {
      continue;
    }
    const char *name = line + kDeviceColumn;
    name += strspn(name, " ");
    struct in6_addr address {};
    char text[INET6_ADDRSTRLEN];
    if (strcmp(name, device) != 0 || !parseAddress(line, address) ||
        inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) {
      continue;
    }
    vars.setIndexedVar("ipv6_addrlist_", count++, text);
  }
  vars.setVarf("ipv6_addrlist_#", "%d", count);
  return count;
}

int ipv6Page(PageRequest &request, const FormContext &form) {
  int result = settingsForm(request, form);
  if (result != 1) {
    return result;
  }
  net::NetInterface *active = net::activeInterface.load();
  FILE *list = fopen("/proc/net/if_inet6", "re");
  if (list == nullptr || active == nullptr) {
    if (list != nullptr) {
      fclose(list);
    }
    return result;
  }
  int count = listIpv6Addresses(list, active->name(), request.variables());
  fclose(list);
  if (count != 0) {
    active->listIPv6Routes(storeRoute, &request.variables());
  }
  return result;
}

} // namespace vym::web
