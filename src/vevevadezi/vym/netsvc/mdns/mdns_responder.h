// The mDNS/DNS-SD responder task "Bonjour": publishes the web server as
// _https._tcp.local and _http._tcp.local under one instance name, with the
// host name "<default name>.local" and the device's IPv4 address. It probes
// and announces its names, answers multicast and legacy unicast queries from
// its own link (datagrams from other sources are dropped), renames its
// instance or host name after a lost conflict for it (storing a renamed
// instance once it settled, ever more rarely while conflicts go on), and
// says goodbye when it ends. Only one runs at a time.
#pragma once

#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/net/udp_service.h"
#include "vevevadezi/vym/netsvc/mdns/mdns_engine.h"
#include "vevevadezi/vym/netsvc/mdns_name.h"

namespace vym::net {
class NetInterface;
} // namespace vym::net

namespace vym::netsvc {

class MdnsResponder : public net::UdpService {
public:
  // The time between two stores of a renamed instance name: a minute after
  // the first, doubling with each further store up to a day, so that a peer
  // that keeps winning conflicts cannot make the box rewrite its flash.
  static constexpr int64_t kNameStoreIntervalTicks = 6000;
  static constexpr int64_t kNameStoreMaxIntervalTicks = 8640000;

  explicit MdnsResponder(net::NetInterface *iface);
  ~MdnsResponder() override;

  void resetProbe(bool fromDefaultName);
  void run() override;
  uint32_t handleMessage(runtime::TaskMessage *m) override;

private:
  void readNaming();
  // mdnsCurrentName follows the instance name in use, mdnsHostName the host
  // label (also after a conflict renamed it).
  void publishNameWhenChanged();
  // The source lies on the link of the VLAN (or untagged interface) the
  // datagram came in on.
  bool fromLocalLink(const net::SockAddress &source, int vlanId) const;
  void sendAll(std::vector<MdnsSend> &sends, int vlanId, const net::SockAddress *querier);
  void sendMessage(const MdnsSend &send, int vlanId, const net::SockAddress *querier);
  void storeNameWhenDue(int64_t now);
  int64_t limitWait(int64_t wait, int64_t now) const;

  net::NetInterface *iface;
  MdnsEngine engine;
  bool registered = false;
  std::string nameToStore;
  std::string publishedName;
  std::string publishedHost;
  int64_t lastStoreTick = 0;
  bool storedOnce = false;
  int64_t storeInterval = kNameStoreIntervalTicks;
};

// Creates and starts "Bonjour" on the interface with the probe state reset
// from the default name; false when it could not start.
bool startMdnsResponder(net::NetInterface *iface);

} // namespace vym::netsvc
