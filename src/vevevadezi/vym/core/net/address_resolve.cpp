// Host name resolution for SockAddress.
//
// All lookups of the process go through one mutex, so that the daemon's own
// lookups never run side by side. The lookup itself is getaddrinfo (reentrant),
// asked for IPv6 first when the parameter `ipv6` is on, then for IPv4; its wait
// is bounded by the resolver's time-out and attempts.
#include <atomic>
#include <mutex>
#include <netdb.h>
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/net/sock_address.h"
#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {

namespace {
// A task polls the busy mutex every 50 ticks while it serves its messages;
// another thread every 5 ms.
constexpr int64_t kTaskRetryTicks = 50;
constexpr long kThreadRetryNs = 5 * 1000 * 1000;

std::mutex resolverMutex;
std::atomic<ResolverSettingFn> dnsSetting{nullptr};
std::atomic<ResolverSettingFn> ipv6Setting{nullptr};
std::atomic<HostLookupFn> hostLookup{&lookupHostAddress};

bool settingOn(const std::atomic<ResolverSettingFn> &setting) {
  ResolverSettingFn fn = setting.load();
  return fn == nullptr || fn();
}

void lockResolver() {
  while (!resolverMutex.try_lock()) {
    runtime::Task *task = runtime::currentTask();
    if (task != nullptr) {
      task->waitTicks(kTaskRetryTicks, -1);
    } else {
      struct timespec pause = {0, kThreadRetryNs};
      nanosleep(&pause, nullptr);
    }
  }
}

bool lookupFamily(const char *host, int family, SockAddress *out) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM; // one answer per address, not one per socket type
  struct addrinfo *answers = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &answers) != 0 || answers == nullptr)
    return false;
  bool found = false;
  for (struct addrinfo *a = answers; a != nullptr && !found; a = a->ai_next) {
    if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
      out->initIPv6Bytes(&in6->sin6_addr);
      found = true;
    } else if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const sockaddr_in *in4 = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
      out->initAny(false).initIPv4Word(in4->sin_addr.s_addr);
      found = true;
    }
  }
  freeaddrinfo(answers);
  return found;
}
} // namespace

bool lookupHostAddress(const char *host, bool ipv6, SockAddress *out) {
  if (ipv6 && lookupFamily(host, AF_INET6, out))
    return true;
  return lookupFamily(host, AF_INET, out);
}

void setResolverSettings(ResolverSettingFn dnsOn, ResolverSettingFn ipv6On) {
  dnsSetting.store(dnsOn);
  ipv6Setting.store(ipv6On);
}

bool resolverSettingsInstalled() {
  return dnsSetting.load() != nullptr && ipv6Setting.load() != nullptr;
}

void setHostLookupForTesting(HostLookupFn lookup) {
  hostLookup.store(lookup ? lookup : &lookupHostAddress);
}

bool SockAddress::resolve(const char *host) {
  return resolveFamily(host, false);
}

bool SockAddress::resolveIPv4(const char *host) {
  return resolveFamily(host, true);
}

bool SockAddress::resolveFamily(const char *host, bool ipv4Only) {
  if (host == nullptr || host[0] == '\0')
    return false;

  // A usable literal needs no lookup. Only a text that really converts counts
  // as a literal: "host:25" is a name, and its lookup fails.
  SockAddress found;
  bool haveAddress = found.initText(host) && found.isHostAddress() && !(ipv4Only && found.isIPv6());
  if (!haveAddress) {
    if (!settingOn(dnsSetting))
      return false;
    bool ipv6 = !ipv4Only && settingOn(ipv6Setting);
    lockResolver();
    haveAddress = hostLookup.load()(host, ipv6, &found) && !(ipv4Only && found.isIPv6());
    resolverMutex.unlock();
  }

  uint16_t keptPort = port();
  if (!haveAddress) {
    // Nothing found: no stale address byte may survive, only the family.
    memset(bytes + 2, 0, kSize - 2);
    return false;
  }
  // Found: the family and the address replace everything but the port.
  memcpy(bytes, found.bytes, kSize);
  setPort(keptPort);
  return true;
}

} // namespace vym::net
