// TCP connections of the client over IPv4 and IPv6, from a chosen source
// address (how a client reaches a listener bound to a VLAN interface): the
// peer sees the connection come from that address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "kiv/connection.h"

using namespace kiv;

namespace {

struct SourceCase {
  const char *name;
  int family;
  const char *listen;
  // An empty source leaves the choice of address to the system, and the peer is then expected to
  // see the listener's own address.
  const char *source; // "" for any
};

class ConnectionSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ConnectionSource, ThePeerSeesTheChosenSourceAddress) {
  const SourceCase &c = GetParam();
  int listener = socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_storage address{};
  // The address length is set per family and then reused by getsockname and accept, which read it
  // as the buffer size and write the real size back.
  socklen_t length;
  if (c.family == AF_INET6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, c.listen, &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&address);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, c.listen, &a->sin_addr);
    length = sizeof *a;
  }
  // A failed bind skips the case instead of failing it, because a host may have no IPv6 loopback.
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    close(listener);
    GTEST_SKIP() << c.listen << " is not available here";
  }
  ASSERT_EQ(listen(listener, 1), 0);
  // The listener was bound with port 0, so the system picked a free port; getsockname reads it
  // back for the client.
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  uint16_t port = ntohs(c.family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in *>(&address)->sin_port);

  ConnectOptions o;
  o.host = c.listen;
  o.port = port;
  o.source = c.source;
  std::string error;
  std::unique_ptr<Connection> link = Connection::open(o, &error);
  ASSERT_TRUE(link) << error;
  // accept writes the peer's address into address, which is then printed as text and compared with
  // the expected source.
  int fd = accept(listener, reinterpret_cast<sockaddr *>(&address), &length);
  ASSERT_GE(fd, 0);
  char text[INET6_ADDRSTRLEN] = "";
  if (c.family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr, text, sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, text, sizeof text);
  EXPECT_EQ(std::string(text), *c.source != '\0' ? c.source : c.listen);

  // The connection carries bytes both ways.
  const uint8_t hello[] = {1, 2, 3};
  ASSERT_TRUE(link->writeAll(hello, sizeof hello, 1000));
  uint8_t got[3] = {0, 0, 0};
  ASSERT_EQ(read(fd, got, sizeof got), 3);
  EXPECT_EQ(got[2], 3);
  ASSERT_EQ(write(fd, "xy", 2), 2);
  uint8_t back[8];
  // readSome returns the count it read, here the 2 bytes written from the peer's side.
  EXPECT_EQ(link->readSome(back, sizeof back, 1000), 2);
  close(fd);
  EXPECT_EQ(link->readSome(back, sizeof back, 1000), 0) << "the peer's close reads as 0";
  close(listener);
}

INSTANTIATE_TEST_SUITE_P(
    Kiv, ConnectionSource,
    ::testing::Values(SourceCase{"Ipv4", AF_INET, "127.0.0.1", ""},
                      SourceCase{"Ipv4FromAChosenAddress", AF_INET, "127.0.0.1", "127.0.0.2"},
                      SourceCase{"Ipv6", AF_INET6, "::1", ""},
                      SourceCase{"Ipv6FromAChosenAddress", AF_INET6, "::1", "::1"}),
    [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

TEST(Connection, ASourceAddressThatIsNotLocalFails) {
  ConnectOptions o;
  // With the source not an address of this host, opening fails at the bind step, before any
  // connect, and the error names the bind and the address.
  o.port = 9;
  o.source = "192.0.2.77";
  std::string error;
  EXPECT_FALSE(Connection::open(o, &error));
  EXPECT_NE(error.find("bind 192.0.2.77"), std::string::npos) << error;
}

} // namespace
