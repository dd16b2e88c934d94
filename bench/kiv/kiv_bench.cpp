// kiv_bench: transfer figures of the KIV server, measured with the project's
// own client, beside the same bytes over a bare TCP loopback socket pair in
// the same run (the limit the server cannot beat). It prints figures and
// never fails a build or a test run.
//
// How to run (as root, from the build directory's parent):
//   tools/box-start --name kb twophy                  # a box with the daemon
//   tools/boxctl kb plug loopback 1 2.3               # the loopback device on port 8
//   tools/boxctl kb usb-table                         # note the device's row
//   ip -n kb-lan link set lo up                       # for the bare pair
//   ip netns exec kb-lan build/bench/kiv_bench --host 192.0.2.10 --row 0 --port 8
//       --daemon-pid N         # N: DAEMON_PID in /tmp/vym-box/kb/state (before the colon)
//   tools/box-stop kb
// The TLS figures need a key pair in the box: a copy of the fixture with
// flash/cert_pkey.pem and flash/cert_srv.pem (openssl req -x509 ...) given
// to box-start as a path.
// Options: --host H, --kiv-port N (9200), --tls-port N (9443, 0 skips TLS),
// --row R (a first guess: the device on port P is looked up when the row does
// not hold it, as after the power cycle of a release), --port P, --pieces N (64 KiB transfers each way per
// figure, default 2048), --trips N (512-byte round trips, default 2000),
// --daemon-pid PID (the daemon's CPU time per GB moved), --bare-only.
//
// Figures: bulk OUT and IN in MB/s with 64 KiB transfers at 1, 4 and 16
// outstanding each way, OUT and IN running at once (the IN transfers read
// back what the OUT transfers wrote; the device is a bounded FIFO that keeps
// transfer boundaries), each timed to its own last completion; 512-byte round
// trips (OUT then IN) per second with p50 and p99; the same over TLS; and the
// daemon's CPU seconds per GB moved (OUT and IN together).
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kiv/codec.h"
#include "kiv/connection.h"
#include "kiv/payloads.h"
#include "kiv/session.h"

using namespace kiv;

namespace {

constexpr uint32_t kPiece = 65536;
constexpr uint8_t kOut = 0x01, kIn = 0x81;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t kivPort = 9200, tlsPort = 9443;
  uint8_t row = 0, port = 8;
  int pieces = 2048, trips = 2000;
  bool bareOnly = false;
  int daemonPid = 0;
};

double seconds(int64_t fromMs, int64_t toMs) {
  return std::max<int64_t>(toMs - fromMs, 1) / 1000.0;
}

int64_t monotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Runs `count` transfers with at most `outstanding` in flight; false when one
// failed or did not complete.
bool pipeline(Session &s, const Options &o, uint8_t endpoint, uint32_t size, int count, int outstanding) {
  Bytes out(endpoint == kOut ? size : 0, 0x5A);
  bool in = endpoint == kIn;
  TransferHeader t{o.row, o.port, endpoint, kBulk, in ? size : 0, in ? 0 : size};
  Bytes request = transferBody(t, {}, out);
  std::deque<uint32_t> flight;
  int sent = 0;
  while (sent < count || !flight.empty()) {
    while (sent < count && static_cast<int>(flight.size()) < outstanding) {
      uint32_t tag = s.newTag();
      if (!s.sendRequest(kSubmitUrb, tag, request))
        return false;
      flight.push_back(tag);
      ++sent;
    }
    Transfer done = s.waitTransfer(flight.front(), 10000);
    flight.pop_front();
    if (!done.complete || done.last().status != kOk)
      return false;
  }
  return true;
}

// The daemon's CPU time (user and system) in seconds, or -1 without a pid.
double daemonCpuSeconds(int pid) {
  if (pid <= 0)
    return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE *f = fopen(path, "re");
  if (f == nullptr)
    return -1;
  char line[1024];
  size_t n = fread(line, 1, sizeof line - 1, f);
  fclose(f);
  line[n] = 0;
  // The fields after the command name, which may hold blanks.
  const char *p = strrchr(line, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr ||
      sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Interleaved {
  bool ok = false;
  double outSeconds = 0, inSeconds = 0;
};

// OUT and IN at once, each with at most `outstanding` transfers in flight:
// the IN transfers read back what the OUT transfers wrote, and the OUT side
// runs at most twice `outstanding` transfers ahead of the IN side (the
// device's memory is bounded). Each side is timed to its last completion.
Interleaved interleave(Session &s, const Options &o, int count, int outstanding) {
  Bytes out(kPiece, 0x5A);
  Bytes outRequest = transferBody({o.row, o.port, kOut, kBulk, 0, kPiece}, {}, out);
  Bytes inRequest = transferBody({o.row, o.port, kIn, kBulk, kPiece, 0}, {}, {});
  std::set<uint32_t> outFlight, inFlight;
  int outSent = 0, inSent = 0, outDone = 0, inDone = 0;
  Interleaved r;
  int64_t t0 = monotonicUs();
  while (outDone < count || inDone < count) {
    while (outSent < count && static_cast<int>(outFlight.size()) < outstanding &&
           outSent - inDone < 2 * outstanding) {
      uint32_t tag = s.newTag();
      if (!s.sendRequest(kSubmitUrb, tag, outRequest))
        return r;
      outFlight.insert(tag);
      ++outSent;
    }
    while (inSent < count && static_cast<int>(inFlight.size()) < outstanding) {
      uint32_t tag = s.newTag();
      if (!s.sendRequest(kSubmitUrb, tag, inRequest))
        return r;
      inFlight.insert(tag);
      ++inSent;
    }
    std::optional<Incoming> unit = s.nextUnit(10000);
    if (!unit || unit->reply.status != kOk)
      return r;
    if (unit->reply.code != kCodeUrbFinal)
      continue;
    if (outFlight.erase(unit->reply.tag) != 0 && ++outDone == count)
      r.outSeconds = static_cast<double>(monotonicUs() - t0) / 1e6;
    if (inFlight.erase(unit->reply.tag) != 0 && ++inDone == count)
      r.inSeconds = static_cast<double>(monotonicUs() - t0) / 1e6;
  }
  r.ok = true;
  return r;
}

void bulkFigures(Session &s, const Options &o, const char *label, int pid) {
  for (int outstanding : {1, 4, 16}) {
    double cpu0 = daemonCpuSeconds(pid);
    Interleaved r = interleave(s, o, o.pieces, outstanding);
    double cpu1 = daemonCpuSeconds(pid);
    double mb = static_cast<double>(kPiece) * o.pieces / 1e6;
    char cpu[64] = "";
    if (cpu0 >= 0 && cpu1 >= 0)
      snprintf(cpu, sizeof cpu, "  daemon CPU %5.2f s/GB", (cpu1 - cpu0) / (2 * mb / 1000));
    printf("%-6s bulk 64 KiB x%-2d  OUT %8.1f MB/s  IN %8.1f MB/s%s%s\n", label, outstanding,
           r.ok ? mb / r.outSeconds : 0.0, r.ok ? mb / r.inSeconds : 0.0, cpu,
           r.ok ? "" : "  (a transfer failed)");
  }
}

void roundTrips(Session &s, const Options &o, const char *label) {
  std::vector<int64_t> us;
  int64_t t0 = monotonicMs();
  for (int i = 0; i < o.trips; ++i) {
    int64_t a = monotonicUs();
    if (!pipeline(s, o, kOut, 512, 1, 1) || !pipeline(s, o, kIn, 512, 1, 1)) {
      printf("%-6s 512-byte round trip failed after %d\n", label, i);
      return;
    }
    us.push_back(monotonicUs() - a);
  }
  int64_t t1 = monotonicMs();
  std::sort(us.begin(), us.end());
  printf("%-6s 512-byte round trips %8.0f /s  p50 %6lld us  p99 %6lld us\n", label, o.trips / seconds(t0, t1),
         static_cast<long long>(us[us.size() / 2]), static_cast<long long>(us[us.size() * 99 / 100]));
}

// Connects the device on the benchmark's port. A release may power-cycle
// the port, after which the device comes back on another row: the list is
// asked again until the port's device is back and taken (at most 30 s). The
// row taken is kept in o.
bool takeDevice(Session &s, Options &o) {
  int64_t until = monotonicMs() + 30000;
  bool firstTry = true;
  for (;;) {
    if (!firstTry) {
      std::optional<Incoming> list = s.request(kGetDeviceList);
      Decoded<std::vector<DeviceEntry>> rows;
      if (list && list->reply.status == kOk)
        rows = decodeDeviceList(list->payload);
      for (const DeviceEntry &e : rows.value)
        if (e.port == o.port)
          o.row = e.row;
    }
    firstTry = false;
    std::optional<Incoming> r = s.request(kConnectDevice, connectBody(o.row, o.port, "kiv_bench"));
    if (r && r->reply.status == kOk)
      return true;
    if (!r || monotonicMs() > until) {
      printf("connect row %d port %d: %s\n", o.row, o.port, r ? "refused" : "no reply");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::unique_ptr<Session> openDevice(Options &o, bool tls) {
  ConnectOptions c;
  c.host = o.host;
  c.port = tls ? o.tlsPort : o.kivPort;
  c.tls = tls;
  std::string error;
  std::unique_ptr<Connection> link = Connection::open(c, &error);
  if (!link) {
    printf("%s: %s\n", tls ? "TLS" : "plain", error.c_str());
    return nullptr;
  }
  auto s = std::make_unique<Session>(std::move(link), 10000);
  if (!takeDevice(*s, o))
    return nullptr;
  std::optional<Incoming> r = s->request(kSetConfiguration, setConfigurationBody(o.row, o.port, 1, {}));
  if (!r || r->reply.status != kOk)
    printf("set configuration 1 failed; going on\n");
  return s;
}

// The bare peer: reads each request header and transfer header, then its OUT
// bytes, and answers with a 24-byte header and the IN bytes asked for. The
// byte stream is the same as the server's, with no device behind it.
bool readFull(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void barePeer(int fd) {
  std::vector<uint8_t> buffer(1 << 20);
  Bytes reply(kReplyHeaderSize + (1 << 20), 0x33);
  uint8_t h[kRequestHeaderSize + kTransferHeaderSize];
  while (readFull(fd, h, sizeof h)) {
    uint32_t in = be32(h + 16 + 4), out = be32(h + 16 + 8);
    if (in > buffer.size() || out > buffer.size() || !readFull(fd, buffer.data(), out))
      return;
    Bytes head = encodeReplyHeader({0, kCodeUrbFinal, be32(h + 8), in, 0, 0});
    std::copy(head.begin(), head.end(), reply.begin());
    size_t n = kReplyHeaderSize + in, done = 0;
    while (done < n) {
      ssize_t w = write(fd, reply.data() + done, n - done);
      if (w <= 0)
        return;
      done += static_cast<size_t>(w);
    }
  }
}

void bareFigures(const Options &o) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
    printf("bare: no loopback listener (%s)\n", strerror(errno));
    close(listener);
    return;
  }
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  std::thread peer([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      barePeer(fd);
      close(fd);
    }
  });
  ConnectOptions c;
  c.port = ntohs(a.sin_port);
  std::string error;
  std::unique_ptr<Connection> link = Connection::open(c, &error);
  if (link) {
    Session s(std::move(link), 10000);
    bulkFigures(s, o, "bare", 0);
    roundTrips(s, o, "bare");
    s.connection().close();
  } else {
    printf("bare: %s\n", error.c_str());
    shutdown(listener, SHUT_RDWR);
  }
  peer.join();
  close(listener);
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bare-only") {
      o->bareOnly = true;
      continue;
    }
    if (i + 1 >= argc)
      return false;
    const char *v = argv[++i];
    if (a == "--host")
      o->host = v;
    else if (a == "--kiv-port")
      o->kivPort = static_cast<uint16_t>(atoi(v));
    else if (a == "--tls-port")
      o->tlsPort = static_cast<uint16_t>(atoi(v));
    else if (a == "--row")
      o->row = static_cast<uint8_t>(atoi(v));
    else if (a == "--port")
      o->port = static_cast<uint8_t>(atoi(v));
    else if (a == "--pieces")
      o->pieces = std::max(1, atoi(v));
    else if (a == "--daemon-pid")
      o->daemonPid = atoi(v);
    else if (a == "--trips")
      o->trips = std::max(1, atoi(v));
    else
      return false;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr, "usage: kiv_bench [--host H] [--kiv-port N] [--tls-port N] [--row R] [--port P]\n"
                    "                 [--pieces N] [--trips N] [--daemon-pid PID] [--bare-only]\n");
    return 2;
  }
  bareFigures(o);
  if (o.bareOnly)
    return 0;
  if (std::unique_ptr<Session> plain = openDevice(o, false)) {
    bulkFigures(*plain, o, "plain", o.daemonPid);
    roundTrips(*plain, o, "plain");
    plain->request(kReleaseDevice, deviceBody(o.row, o.port));
  }
  if (o.tlsPort == 0)
    return 0;
  if (std::unique_ptr<Session> tls = openDevice(o, true)) {
    bulkFigures(*tls, o, "TLS", o.daemonPid);
    roundTrips(*tls, o, "TLS");
    tls->request(kReleaseDevice, deviceBody(o.row, o.port));
  }
  return 0;
}
