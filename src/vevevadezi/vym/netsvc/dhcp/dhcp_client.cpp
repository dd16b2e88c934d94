#include "vevevadezi/vym/netsvc/dhcp/dhcp_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <sched.h>
#include <stdio.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_offer_check.h"
#include "vevevadezi/vym/netsvc/dhcp/dhcp_status.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"

namespace vym::netsvc {

namespace {
constexpr uint16_t kMaxSecs = 0xffff;

// A wait of the renewing and rebinding states: the seconds as ticks, at
// least one reply wait, so that a server slower than the time the lease
// leaves is still heard.
int64_t waitOf(int64_t seconds) {
  int64_t ticks = runtime::secondsToTicks(seconds);
  return ticks < DhcpClient::kReplyWait ? DhcpClient::kReplyWait : ticks;
}

// A name of the server as the device keeps it; "" when none was given or it
// cannot be kept.
std::string leaseName(const std::optional<std::string> &raw) {
  std::optional<std::string> text = raw ? storableServerText(*raw) : std::nullopt;
  return text ? *text : std::string();
}
} // namespace

DhcpClient::DhcpClient(DhcpIo &io, DhcpHost &host, params::ParamTable &table)
    : io_(io), host_(host), table_(table), mac_(io.mac()), secsBaseTick_(io.now()) {}

// --- Parameters -------------------------------------------------------------

std::string DhcpClient::parameterText(const char *name) const {
  params::Param *p = table_.findIncludingHidden(name);
  return p != nullptr ? p->fileText() : std::string();
}

bool DhcpClient::parameterOn(const char *name) const {
  params::Param *p = table_.findIncludingHidden(name);
  return p != nullptr && p->isOn();
}

uint32_t DhcpClient::parameterAddress(const char *name) const {
  in_addr address{};
  if (inet_pton(AF_INET, parameterText(name).c_str(), &address) != 1)
    return 0;
  return ntohl(address.s_addr);
}

std::string DhcpClient::hostName() const {
  std::string name = parameterText("sys_name");
  return name.empty() ? std::string(config::productInfo().default_name) : name;
}

void DhcpClient::storeServerText(const char *name, const std::optional<std::string> &raw) {
  if (!raw)
    return;
  std::optional<std::string> text = storableServerText(*raw);
  params::Param *p = table_.findIncludingHidden(name);
  // The parameter's own checks (its length limit among them) apply too; a
  // refused text leaves the old value.
  if (!text || p == nullptr || p->set(text->c_str()) == 0)
    fprintf(stderr, "DHCP: %s from the server refused\n", name);
}

void DhcpClient::storeAddress(const char *name, uint32_t address) {
  params::Param *p = table_.findIncludingHidden(name);
  if (p != nullptr)
    p->store(dottedAddress(address).c_str(), -1);
}

void DhcpClient::commit() {
  if (table_.commit() & params::ParamAction::Save)
    host_.announceConfigChange();
}

// --- Sending ------------------------------------------------------------------

uint16_t DhcpClient::secondsSinceBase() {
  int64_t seconds = runtime::ticksToSeconds(io_.now() - secsBaseTick_);
  return seconds < 0 ? 0 : seconds > kMaxSecs ? kMaxSecs : static_cast<uint16_t>(seconds);
}

DhcpRequestFields DhcpClient::requestFields(bool broadcast) {
  DhcpRequestFields fields;
  fields.mac = mac_;
  xid_ = static_cast<uint32_t>(io_.now());
  fields.xid = xid_;
  fields.secs = secondsSinceBase();
  fields.broadcast = broadcast;
  fields.hostName = hostName();
  return fields;
}

void DhcpClient::sendBroadcast(const DhcpMessage &message) {
  dhcpRequestTick.store(io_.now());
  io_.sendBroadcast(buildBroadcastFrame(message));
}

void DhcpClient::sendDiscover() {
  secsBaseTick_ = io_.now();
  DhcpRequestFields fields = requestFields(true);
  fields.requested = parameterAddress("ip_bootp_addr");
  sendBroadcast(buildDiscover(fields));
}

void DhcpClient::sendRequest(uint32_t requested, uint32_t ciaddr, bool broadcast) {
  DhcpRequestFields fields = requestFields(broadcast);
  fields.requested = requested;
  fields.ciaddr = ciaddr;
  fields.serverId = dhcpServer.load();
  DhcpMessage message = buildRequest(fields);
  if (broadcast)
    sendBroadcast(message);
  else
    io_.sendUnicast(message, dhcpServer.load());
}

void DhcpClient::sendRebootRequest() {
  secsBaseTick_ = io_.now();
  sendRequest(parameterAddress("ip_bootp_addr"), 0, true);
}

void DhcpClient::sendRenewal(bool broadcast) {
  uint32_t stored = parameterAddress("ip_bootp_addr");
  sendRequest(stored != 0 ? stored : dhcpAddress.load(), stored, broadcast);
}

int DhcpClient::waitReply(int64_t ticks, uint32_t xid) {
  int64_t deadline = io_.now() + (ticks < 1 ? 1 : ticks);
  for (;;) {
    int64_t left = deadline - io_.now();
    if (left <= 0)
      return -1;
    reply_.clear();
    int got = io_.receive(left, reply_);
    if (got < 0)
      return -1;
    if (got == 0)
      continue;
    if (isReplyFor(reply_.data(), reply_.size(), mac_, xid))
      return replyMessageType(reply_.data(), reply_.size());
  }
}

// --- What a reply changes -----------------------------------------------------

void DhcpClient::takeReply(const DhcpReply &reply) {
  dhcpServer.store(0);
  if (reply.yiaddr != 0)
    dhcpAddress.store(reply.yiaddr);
  if (reply.siaddr != 0)
    dhcpServer.store(reply.siaddr);
  if (reply.serverId)
    dhcpServer.store(*reply.serverId);
  lastType_ = reply.type;
  if (reply.dnsPrimary && isUsableUnicast(*reply.dnsPrimary)) {
    storeAddress("dns_primary", *reply.dnsPrimary);
    uint32_t secondary = reply.dnsSecondary;
    if (secondary != 0 && !isUsableUnicast(secondary)) {
      fprintf(stderr, "DHCP: DNS server %s from the server refused\n", dottedAddress(secondary).c_str());
      secondary = 0;
    }
    storeAddress("dns_secondary", secondary);
  } else if (reply.dnsPrimary) {
    fprintf(stderr, "DHCP: DNS server %s from the server refused\n",
            dottedAddress(*reply.dnsPrimary).c_str());
  }
  storeServerText("sys_name", reply.hostName);
  storeServerText("dns_domain", reply.domainName);
  if (reply.ntpServer && isUsableUnicast(*reply.ntpServer))
    storeServerText("ntp_server", dottedAddress(*reply.ntpServer));
  else if (reply.ntpServer)
    fprintf(stderr, "DHCP: NTP server %s from the server refused\n", dottedAddress(*reply.ntpServer).c_str());
  times_ = leaseTimesOf(reply, times_.lease);
  if (reply.leaseTime)
    dhcpLeaseSeconds.store(static_cast<int32_t>(times_.lease));
}

bool DhcpClient::usableReply(const char *what) {
  DhcpReply reply = parseReply(reply_.data(), reply_.size());
  std::string why = leaseRefusal(reply, parameterAddress("ip_mask"));
  if (why.empty())
    return true;
  uint32_t from = reply.serverId ? *reply.serverId : reply.siaddr;
  fprintf(stderr, "DHCP: %s from %s refused: %s\n", what, dottedAddress(from).c_str(), why.c_str());
  return false;
}

void DhcpClient::sendDecline() {
  DhcpReply reply = parseReply(reply_.data(), reply_.size());
  DhcpRequestFields fields = requestFields(true);
  fields.requested = reply.yiaddr;
  fields.serverId = reply.serverId ? *reply.serverId : 0;
  fields.secs = 0;
  sendBroadcast(buildDecline(fields));
}

void DhcpClient::applyLease(const DhcpReply &reply, const char *setBy) {
  uint32_t address = dhcpAddress.load();
  storeAddress("ip_bootp_addr", address);
  host_.applyAddress(address, setBy);
  if (reply.netmask)
    host_.applyNetmask(*reply.netmask);
  host_.applyGateway(reply.router ? *reply.router : parameterAddress("ip_gate"));
}

// The reply in reply_ is a lease: its values are stored and applied in one
// batch with one commit.
void DhcpClient::acceptLease(const char *setBy) {
  DhcpReply reply = parseReply(reply_.data(), reply_.size());
  params::ParamBatch batch;
  takeReply(reply);
  applyLease(reply, setBy);
  commit();
  storeDhcpLeaseNames(leaseName(reply.hostName), leaseName(reply.domainName));
}

void DhcpClient::dropLease() {
  storeDhcpLeaseNames("", "");
  std::string setBy = parameterText("ip_setby");
  if (setBy != "dhcp" && setBy != "bootp")
    return;
  params::ParamBatch batch;
  storeAddress("ip_bootp_addr", 0);
  uint32_t address = host_.takeLinkLocalAddress();
  fprintf(stderr, "### DHCP RESET ZeroConf IP:%s and linklocal configuration ###\n",
          dottedAddress(address).c_str());
  commit();
}

// --- The states -----------------------------------------------------------------

void DhcpClient::handleOffer() {
  {
    params::ParamBatch batch;
    takeReply(parseReply(reply_.data(), reply_.size()));
    commit();
  }
  sendRequest(dhcpAddress.load(), 0, true);
  state_ = kStateAckWait;
}

void DhcpClient::handleAck() {
  if (!usableReply("ACK")) {
    // The address cannot be taken: the server learns so, and the client
    // starts again after the pause a decline asks for.
    sendDecline();
    dropLease();
    io_.waitTicks(kDeclinePause);
    state_ = kStateDiscover;
    return;
  }
  acceptLease("dhcp");
  dhcpLeaseTick.store(io_.now());
  attempts_ = 0;
  state_ = kStateBound;
}

int64_t DhcpClient::retransmitWait() {
  // Spread by up to a second either way, so that devices that lost their
  // server together do not all ask again at the same moment.
  int64_t spread = io_.randomBetween(-kRetransmitSpread, kRetransmitSpread);
  spread = std::clamp(spread, -kRetransmitSpread, kRetransmitSpread);
  return std::min(kReplyWait << attempts_, kMaxReplyWait) + spread;
}

void DhcpClient::backOff() {
  if ((kReplyWait << attempts_) < kMaxReplyWait)
    ++attempts_;
}

void DhcpClient::handleNak() {
  dropLease();
  state_ = kStateDiscover;
}

void DhcpClient::waitReboot() {
  int type = waitReply(retransmitWait(), xid_);
  if (type < 0 || type == kDhcpNak)
    handleNak();
  else if (type == kDhcpAck)
    handleAck();
}

void DhcpClient::waitOffer() {
  // An offer that cannot be used is passed over: another server may still
  // answer within the same wait.
  int64_t deadline = io_.now() + retransmitWait();
  for (;;) {
    int type = waitReply(deadline - io_.now(), xid_);
    if (type < 0) {
      backOff();
      state_ = kStateStopped;
      return;
    }
    if (type != kDhcpOffer)
      return;
    if (usableReply("offer")) {
      handleOffer();
      return;
    }
  }
}

void DhcpClient::waitAck() {
  int type = waitReply(retransmitWait(), xid_);
  if (type < 0)
    backOff();
  if (type < 0 || type == kDhcpNak)
    state_ = kStateDiscover;
  else if (type == kDhcpAck)
    handleAck();
}

void DhcpClient::waitBound() {
  io_.waitTicks(times_.t1 == 0 ? -1 : runtime::secondsToTicks(times_.t1));
  if (state_ == kStateDiscover)
    return;
  secsBaseTick_ = io_.now();
  sendRenewal(false);
  state_ = kStateRenewing;
}

void DhcpClient::waitRenewal() {
  // An infinite lease has no T2: a renewal that a message started waits one
  // reply round.
  int64_t ticks = times_.lease == 0 ? kReplyWait : waitOf(int64_t{times_.t2} - times_.t1);
  int type = waitReply(ticks, xid_);
  if (type < 0) {
    sendRenewal(true);
    state_ = kStateRebinding;
  } else if (dhcpAddress.load() != parameterAddress("ip_addr")) {
    state_ = kStateStopped;
  } else if (type == kDhcpAck) {
    handleAck();
  } else if (type == kDhcpNak) {
    handleNak();
  }
}

void DhcpClient::waitRebinding() {
  bool infinite = times_.lease == 0;
  int64_t ticks = infinite ? kReplyWait : waitOf(int64_t{times_.lease} - times_.t2);
  int type = waitReply(ticks, xid_);
  if (type == kDhcpAck) {
    dhcpLeaseTick.store(io_.now());
    state_ = kStateBound;
  } else if (type < 0 && infinite) {
    // An infinite lease never runs out: no answer keeps it.
    state_ = kStateBound;
  } else if (type < 0 || type == kDhcpNak) {
    handleNak();
  } else {
    dropLease();
    state_ = kStateStopped;
  }
}

void DhcpClient::step() {
  switch (state_) {
  case kStateReboot:
    sendRebootRequest();
    state_ = kStateRebootWait;
    break;
  case kStateRebootWait:
    waitReboot();
    break;
  case kStateDiscover:
    sendDiscover();
    state_ = kStateOfferWait;
    break;
  case kStateOfferWait:
    waitOffer();
    break;
  case kStateAckWait:
    waitAck();
    break;
  case kStateBound:
    waitBound();
    break;
  case kStateRenewing:
    waitRenewal();
    break;
  case kStateRebinding:
    waitRebinding();
    break;
  default:
    state_ = kStateStopped;
    break;
  }
  sched_yield();
}

// --- The main loop ----------------------------------------------------------------

bool DhcpClient::bootpRound(int64_t &lastBootpTick) {
  if (io_.now() - lastBootpTick > kBootpInterval) {
    DhcpRequestFields fields = requestFields(true);
    bootpXid_ = fields.xid;
    sendBroadcast(buildBootpRequest(fields));
    lastBootpTick = io_.now();
  }
  int type = waitReply(kReplyWait, bootpXid_);
  if (type != kDhcpNone || !usableReply("BOOTP reply"))
    return false;
  acceptLease("bootp");
  return true;
}

void DhcpClient::run() {
  // The interface may have had no MAC yet when the client was made.
  if (mac_ == MacBytes{})
    mac_ = io_.mac();
  if (parameterAddress("ip_bootp_addr") != 0)
    state_ = kStateReboot;
  int64_t lastBootpTick = io_.now() - kBootpInterval - 1;
  for (;;) {
    bool dhcp = parameterOn("ip_dhcp");
    bool bootp = parameterOn("ip_bootp");
    if (!dhcp && !bootp)
      return;
    if (dhcp) {
      while (state_ != kStateStopped)
        step();
      state_ = kStateDiscover;
    }
    if (bootp && bootpRound(lastBootpTick))
      return;
  }
}

} // namespace vym::netsvc
