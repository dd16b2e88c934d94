/*
 * Runs the SLP responder as a task. A loop receives datagrams on the service's unicast and group
 * sockets, filters them and passes each one to handleRequest. handleRequest decodes and judges the
 * request with the slp_message functions, builds the URL from product and software information,
 * and replies through the socket the request came in on. When the decision asks for a new address,
 * applyAddress writes the address items to the interface parameters only after the reply has left.
 * A commit that calls for a reboot starts a shutdown task.
 */
#include "vevevadezi/vym/netsvc/slp/slp_responder.h"

#include <arpa/inet.h>
#include <sched.h>
#include <stdio.h>
#include <string>
#include <strings.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/core/text/byte_buffer.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {
constexpr uint32_t kNetworkTypeWireless = 3;
constexpr size_t kReplyRoom = 2048;

} // namespace

SlpResponder::SlpResponder(net::NetInterface *netIface)
    : UdpService("SLP", kSlpPort, &net::svrlocGroup, &net::allHostsGroup), iface(netIface) {}

void SlpResponder::run() {
  // The failure is only logged; the loop below still runs.
  if (!openSockets(iface, false)) {
    // Nothing can be served now; a configuration change tries again.
    fprintf(stderr, "SLP: no network to serve\n");
  }
  text::ByteBuffer buffer;
  for (;;) {
    net::Connection *from = nullptr, *replyVia = nullptr;
    int n = receive(buffer, kReceiveTicks, &from, &replyVia);
    // At least two bytes are needed to read the version and function below.
    if (n > 0 && from != nullptr && replyVia != nullptr && n >= 2) {
      bool group = isGroupSocket(from);
      bool request = buffer.data[0] == kSlpVersion && buffer.data[1] == kSlpServiceRequest;
      // Datagrams on a group socket pass whatever they hold, while unicast ones pass only when
      // they begin as a version 1 service request; handleRequest rejects anything else either way.
      if (group || request) {
        // The reply socket's peer becomes the sender, port included, so the reply goes back to the
        // querier.
        replyVia->peer.initCopy(from->peer);
        replyVia->peer.setPort(from->peer.port());
        net::SockAddress local;
        // The reply socket's own address is what the URL names as the device's address.
        replyVia->localAddress(&local);
        handleRequest(replyVia, buffer.data, static_cast<size_t>(n), local);
      }
    }
    sched_yield();
  }
}

int SlpResponder::handleRequest(net::Connection *replyVia, const uint8_t *data, size_t length,
                                const net::SockAddress &local) {
  std::string predicate;
  SlpQuery query;
  if (!decodeSlpServiceRequest(data, length, &predicate) || !parseSlpPredicate(predicate, &query))
    return 0;
  dropUnusableAddress(&query);
  const config::ProductInfo &product = config::productInfo();
  net::SockAddress current;
  // The current address comes from the ip_addr setting, not from the socket, and is compared in
  // network order with the requested one.
  current.initText(config::settings().text("ip_addr").c_str());
  SlpDecision d = decideSlpRequest(query, product.default_name, current.ipv4Word());
  if (!d.answer)
    return 0;
  const config::SoftwareInfo &software = config::softwareInfo();
  SlpUrlFields fields;
  fields.localAddress = local.text();
  fields.defaultName = product.default_name;
  fields.version = software.version;
  fields.release = software.release;
  fields.subrelease = software.subrelease;
  fields.wireless = product.network_type == kNetworkTypeWireless;
  fields.softwareId = product.software_id;
  fields.productName = product.product_name;
  fields.limitedAccess = d.limitedAccess;
  uint8_t reply[kReplyRoom];
  size_t size = encodeSlpServiceReply(data, buildSlpServiceUrl(fields), reply, sizeof(reply));
  if (size == 0)
    return 0;
  // The reply leaves before the address changes: the socket it goes through
  // is bound to the old address.
  int sent = replyVia->send(reply, static_cast<int>(size), true);
  // The address is applied whether or not the send succeeded; the return value reports only the
  // send.
  if (d.changeAddress)
    applyAddress(query);
  return sent == static_cast<int>(size) ? 1 : 0;
}

void SlpResponder::applyAddress(const SlpQuery &query) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr || iface == nullptr)
    return;
  params::ParamBatch batch;
  net::SockAddress value;
  value.initIPv4Word(query.address);
  // The address is always written; mask and gateway only when the query carried them past
  // dropUnusableAddress.
  value.applyAsAddress(*iface, "slp", true);
  if (query.hasMask)
    net::SockAddress().initIPv4Word(query.mask).applyAsNetmask(*iface, true);
  if (query.hasGateway)
    net::SockAddress().initIPv4Word(query.gateway).applyAsGateway(*iface, true);
  int actions = params::commitChanges(*table);
  // Only a commit that reports the Reboot action starts a shutdown task; if that task fails to
  // start, it is deleted and nothing more happens.
  if (actions & params::ParamAction::Reboot) {
    runtime::Task *task = new runtime::ShutDownTask(1);
    if (task->start(runtime::Task::kDefaultStack) < 0)
      delete task;
  }
}

bool startSlpResponder(net::NetInterface *iface) {
  runtime::Task *task = new SlpResponder(iface);
  // On a failed start the task is deleted here and false returned.
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::netsvc
