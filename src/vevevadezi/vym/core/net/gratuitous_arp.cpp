#include "vevevadezi/vym/core/net/gratuitous_arp.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/if_ether.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vym::net {

namespace {
// The packet socket keeps 14 bytes of the device name and terminates the last
// one away when sending: names up to 13 characters reach the kernel whole.
constexpr size_t kMaxDeviceName = 13;

void putWord16(uint8_t *p, uint16_t hostOrder) {
  uint16_t v = htons(hostOrder);
  memcpy(p, &v, sizeof(v));
}
} // namespace

void buildGratuitousArp(const EtherAddress &sender, const SockAddress &ip,
                        uint8_t frame[kGratuitousArpSize]) {
  static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t ipWord = ip.ipv4Word(); // network order already

  // Ethernet header.
  memcpy(frame + 0, broadcast, 6);
  memcpy(frame + 6, sender.bytes, 6);
  putWord16(frame + 12, ETHERTYPE_ARP);
  // ARP body.
  putWord16(frame + 14, ARPHRD_ETHER);
  putWord16(frame + 16, ETHERTYPE_IP);
  frame[18] = 6;
  frame[19] = 4;
  putWord16(frame + 20, ARPOP_REPLY);
  memcpy(frame + 22, sender.bytes, 6);
  memcpy(frame + 28, &ipWord, 4);
  memcpy(frame + 32, broadcast, 6);
  memcpy(frame + 38, &ipWord, 4);
}

bool sendGratuitousArp(const char *ifname, const EtherAddress *ifaceMac, const SockAddress &ip) {
  if (ifname == nullptr || strlen(ifname) > kMaxDeviceName) {
    fprintf(stderr, "gratuitous ARP: unusable interface name %s\n", ifname ? ifname : "(null)");
    return false;
  }
  EtherAddress sender;
  if (ifaceMac != nullptr)
    sender = *ifaceMac;
  else
    sender.initFromInterface(nullptr);

  uint8_t frame[kGratuitousArpSize];
  buildGratuitousArp(sender, ip, frame);

  // The old packet socket type takes the device by name, which is all we need.
  int fd = socket(AF_INET, SOCK_PACKET | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) {
    perror("Raw Socket");
    return false;
  }
  struct sockaddr device;
  memset(&device, 0, sizeof(device));
  device.sa_family = AF_INET;
  memcpy(device.sa_data, ifname, strlen(ifname));
  if (bind(fd, &device, sizeof(device)) != 0) {
    perror("bind");
    close(fd);
    return false;
  }
  ssize_t sent = sendto(fd, frame, sizeof(frame), 0, &device, sizeof(device));
  if (sent != static_cast<ssize_t>(sizeof(frame)))
    perror("sendto");
  close(fd);
  return sent == static_cast<ssize_t>(sizeof(frame));
}

} // namespace vym::net
