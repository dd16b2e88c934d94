#include "vevevadezi/vym/netsvc/mdns/mdns_responder.h"

#include <mutex>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/local_subnets.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {
constexpr uint8_t kMulticastTtl = 255;
constexpr uint8_t kLegacyTtl = 64;

std::mutex currentNameLock;
std::string currentName;
std::string currentHost;

void publishCurrentName(const std::string &name) {
  std::lock_guard<std::mutex> hold(currentNameLock);
  currentName = name;
}

void publishHostName(const std::string &host) {
  std::lock_guard<std::mutex> hold(currentNameLock);
  currentHost = host;
}

uint16_t webPort(int port, uint16_t standard) {
  return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : standard;
}
} // namespace

std::string mdnsCurrentName() {
  std::lock_guard<std::mutex> hold(currentNameLock);
  return currentName;
}

std::string mdnsHostName() {
  std::lock_guard<std::mutex> hold(currentNameLock);
  return currentHost;
}

MdnsResponder::MdnsResponder(net::NetInterface *netIface)
    : UdpService("Bonjour", kMdnsPort, &net::mdnsGroup, nullptr), iface(netIface) {}

MdnsResponder::~MdnsResponder() {
  if (!registered)
    return;
  std::vector<MdnsSend> bye;
  bye.push_back(engine.build(MdnsMessageType::Goodbye));
  sendAll(bye, net::Connection::kNoVlan, nullptr);
  engine.naming.conflictCount = 0;
  publishHostName("");
  publishCurrentName("");
  runtime::mdnsTaskId.store(-1);
}

void MdnsResponder::resetProbe(bool fromDefaultName) {
  engine.resetProbe(fromDefaultName);
  if (fromDefaultName) {
    engine.naming.defaultName = config::productInfo().default_name;
    publishedName.clear();
    publishCurrentName("");
  }
}

void MdnsResponder::publishNameWhenChanged() {
  std::string host = engine.naming.hostLabel();
  if (host != publishedHost) {
    publishedHost = host;
    publishHostName(host);
  }
  if (engine.naming.current == publishedName)
    return;
  publishedName = engine.naming.current;
  publishCurrentName(publishedName);
}

bool MdnsResponder::fromLocalLink(const net::SockAddress &source, int vlanId) const {
  if (iface == nullptr)
    return false;
  char device[net::NetInterface::kNameSize];
  iface->deviceName(device, vlanId, -1);
  return net::onLocalLink(source, net::deviceSubnets(device));
}

void MdnsResponder::readNaming() {
  config::SettingsSource &s = config::settings();
  MdnsNaming &n = engine.naming;
  n.bonjourName = s.text("bonjour_name");
  n.productName = config::productInfo().product_name;
  n.defaultName = config::productInfo().default_name;
  std::string stored = n.bonjourName;
  int suffix = suffixNumber(&stored, false);
  if (suffix > n.conflictCount)
    n.conflictCount = suffix;
  n.build();
  publishNameWhenChanged();
  net::SockAddress address;
  address.initText(s.text("ip_addr").c_str());
  engine.setAddress(address.ipv4Word(), runtime::tickCount());
}

uint32_t MdnsResponder::handleMessage(runtime::TaskMessage *m) {
  bool addressChanged = (m->code & runtime::MsgAddressChanged) != 0;
  uint32_t rest = UdpService::handleMessage(m);
  // The unicast sockets now sit on the new address: the main loop reads the
  // settings again, as after a rebuild, and announces the new A record.
  if (addressChanged)
    rebuilt = 1;
  return rest;
}

void MdnsResponder::sendMessage(const MdnsSend &send, int vlanId, const net::SockAddress *querier) {
  if (send.datagrams.empty() || iface == nullptr)
    return;
  net::Connection conn(this, iface, vlanId);
  if (!conn.open(AF_INET, SOCK_DGRAM, 0) || !conn.setNonBlocking() ||
      !conn.bindDatagram(kMdnsPort, false, false, false) || !conn.bindToInterface())
    return;
  conn.setMulticastLoop();
  if (send.legacy && querier != nullptr) {
    conn.setMulticastTtl(kLegacyTtl);
    conn.peer.initCopy(*querier);
  } else {
    conn.setMulticastTtl(kMulticastTtl);
    conn.peer.initCopy(net::mdnsGroup);
    conn.peer.setPort(kMdnsPort);
  }
  if (!conn.connect(-1))
    return;
  for (const std::vector<uint8_t> &d : send.datagrams)
    if (conn.send(d.data(), static_cast<int>(d.size()), true) != static_cast<int>(d.size()))
      break;
  conn.close();
}

void MdnsResponder::sendAll(std::vector<MdnsSend> &sends, int vlanId, const net::SockAddress *querier) {
  for (const MdnsSend &send : sends)
    sendMessage(send, vlanId, querier);
}

void MdnsResponder::storeNameWhenDue(int64_t now) {
  std::string renamed;
  if (engine.takeNameToStore(&renamed))
    nameToStore = renamed;
  if (nameToStore.empty() || (storedOnce && now - lastStoreTick < storeInterval))
    return;
  config::SettingsSource &s = config::settings();
  if (s.text("bonjour_name") != nameToStore) {
    params::ParamBatch batch;
    // Saved only: the new name needs no restart of the services.
    if (s.store("bonjour_name", nameToStore.c_str()))
      if (params::ParamTable *table = params::paramTable())
        table->commit();
    if (storedOnce && storeInterval < kNameStoreMaxIntervalTicks)
      storeInterval *= 2;
    lastStoreTick = now;
    storedOnce = true;
  }
  nameToStore.clear();
}

int64_t MdnsResponder::limitWait(int64_t wait, int64_t now) const {
  if (nameToStore.empty())
    return wait;
  int64_t due = storedOnce ? lastStoreTick + storeInterval - now : 1;
  if (due < 1)
    due = 1;
  return wait < 0 || due < wait ? due : wait;
}

void MdnsResponder::run() {
  int expected = -1;
  if (!runtime::mdnsTaskId.compare_exchange_strong(expected, taskId()))
    return;
  registered = true;
  resetProbe(false);
  engine.rows[0].port = webPort(runtime::httpsPort.load(), 443);
  engine.rows[1].port = webPort(runtime::httpPort.load(), 80);
  if (!openSockets(iface, false))
    fprintf(stderr, "Bonjour: no network to serve\n");
  readNaming();
  engine.stepTick = runtime::tickCount();
  text::ByteBuffer buffer;
  int lastVlan = net::Connection::kNoVlan;
  for (;;) {
    int64_t now = runtime::tickCount();
    std::vector<MdnsSend> due = engine.onTimer(now);
    publishNameWhenChanged();
    sendAll(due, lastVlan, nullptr);
    storeNameWhenDue(now);
    int64_t wait = limitWait(engine.waitTicks(now), now);
    net::Connection *from = nullptr, *replyVia = nullptr;
    int n = receive(buffer, wait < 0 ? 0 : wait, &from, &replyVia);
    if (rebuilt) {
      rebuilt = 0;
      if (!config::settings().isOn("bonjour"))
        return;
      readNaming();
    }
    if (n <= 0 || from == nullptr)
      continue;
    net::SockAddress querier;
    querier.initCopy(from->peer);
    // Only the link is answered, and only the link may claim our names.
    if (!fromLocalLink(querier, from->vlanId))
      continue;
    now = runtime::tickCount();
    lastVlan = from->vlanId;
    std::vector<MdnsSend> sends = engine.onDatagram(buffer.data, static_cast<size_t>(n), querier.port(), now);
    publishNameWhenChanged();
    sendAll(sends, lastVlan, &querier);
  }
}

bool startMdnsResponder(net::NetInterface *iface) {
  MdnsResponder *task = new MdnsResponder(iface);
  task->resetProbe(true);
  if (task->start(runtime::Task::kLargeStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
