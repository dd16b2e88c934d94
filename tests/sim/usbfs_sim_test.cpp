// The simulated USB host: the kernel's usbfs rules the URB engine depends on,
// the device models, and the sysfs files as the kernel writes them.
#include <deque>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/usbfs_sim.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym::platform;
using namespace vym::sim;

namespace {

std::string readFile(const std::string &path) {
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr)
    return "<missing>";
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  return std::string(buf, n);
}

class SimUsbTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/simusb-XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root = made;
    setFileSystemRoot(root);
  }
  void TearDown() override {
    sim.unplugAll();
    setFileSystemRoot("");
    std::string cmd = "rm -rf '" + root + "'";
    int rc = system(cmd.c_str());
    (void)rc;
  }

  int openAt(int bus, const char *devpath, int flags = O_RDWR) {
    char path[128];
    snprintf(path, sizeof path, "%s/dev/bus/usb/%03d/%03d", root.c_str(), bus,
             sim.deviceNumber(bus, devpath));
    return sim.open(path, flags);
  }

  static bool writable(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
  }

  static void fillUrb(usbdevfs_urb &u, uint8_t type, uint8_t ep, void *buf, int len) {
    memset(&u, 0, sizeof u);
    u.type = type;
    u.endpoint = ep;
    u.buffer = buf;
    u.buffer_length = len;
  }

  std::string root;
  SimUsb sim;
};

TEST_F(SimUsbTest, SysfsFilesInTheKernelsFormats) {
  ASSERT_EQ(sim.plug(makeSimLoopbackDevice("LB1"), 1, "1.2"), 2);
  ASSERT_EQ(sim.plug(makeSimHidDevice(""), 3, "2"), 2);
  std::string dir = root + "/sys/bus/usb/devices/";
  struct Case {
    const char *file;
    const char *content;
  } cases[] = {
      {"1-1.2/busnum", "1\n"},
      {"1-1.2/devnum", "2\n"},
      {"1-1.2/devpath", "1.2\n"},
      {"1-1.2/speed", "480\n"},
      {"1-1.2/version", " 2.00\n"},
      {"1-1.2/bMaxPower", "500mA\n"},
      {"1-1.2/dev", "189:1\n"},
      {"1-1.2/idVendor", "fff0\n"},
      {"1-1.2/idProduct", "0001\n"},
      {"1-1.2/bDeviceClass", "00\n"},
      {"1-1.2/serial", "LB1\n"},
      {"1-1.2/product", "Bulk Loopback Device\n"},
      {"1-1.2:1.0/bInterfaceClass", "ff\n"},
      {"usb1/bDeviceClass", "09\n"},
      {"3-2/speed", "12\n"},
      {"3-2/version", " 1.10\n"},
      {"3-2/dev", "189:257\n"},
      {"3-2:1.0/bInterfaceClass", "03\n"},
      {"3-2/serial", "<missing>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(readFile(dir + c.file), c.content) << c.file;

  ASSERT_TRUE(sim.unplug(1, "1.2"));
  EXPECT_EQ(readFile(dir + "1-1.2/busnum"), "<missing>");
  EXPECT_EQ(readFile(dir + "1-1.2:1.0/bInterfaceClass"), "<missing>");
  EXPECT_EQ(readFile(dir + "3-2/busnum"), "3\n");
}

TEST_F(SimUsbTest, DeviceNumbersAreNextFreeAndWrapWithin127) {
  std::vector<int> numbers;
  for (int i = 0; i < 126; ++i)
    numbers.push_back(sim.plug(makeSimIsoDevice(""), 2, "1." + std::to_string(i + 1)));
  EXPECT_EQ(numbers.front(), 2);
  EXPECT_EQ(numbers.back(), 127);
  EXPECT_EQ(sim.plug(makeSimIsoDevice(""), 2, "9.9"), -1) << "the bus is full";
  EXPECT_EQ(sim.plug(makeSimIsoDevice(""), 1, "1"), 2) << "numbers count per bus";
  EXPECT_EQ(sim.plug(makeSimIsoDevice(""), 1, "1"), -1) << "the place is taken";
  ASSERT_TRUE(sim.unplug(2, "1.5"));
  EXPECT_EQ(sim.plug(makeSimIsoDevice(""), 2, "1.5"), 6) << "wraps to the next free number";
  EXPECT_EQ(sim.replug(1, "1"), 3);
}

TEST_F(SimUsbTest, EveryRequestOnAReadOnlyOpenFailsWithEperm) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("R"), 1, "1"), 0);
  int fd = openAt(1, "1", O_RDONLY);
  ASSERT_GE(fd, 0);
  uint8_t buf[18];
  EXPECT_EQ(sim.read(fd, buf, sizeof buf), 18) << "reading descriptors is allowed";
  usbdevfs_ctrltransfer ct = {};
  ct.bRequestType = 0x80;
  ct.bRequest = 6;
  ct.wValue = 0x0100;
  ct.wLength = 18;
  ct.data = buf;
  unsigned itf = 0;
  usbdevfs_urb u;
  fillUrb(u, USBDEVFS_URB_TYPE_BULK, 0x81, buf, 18);
  struct Request {
    unsigned long request;
    void *arg;
  } requests[] = {{USBDEVFS_CONTROL, &ct},
                  {USBDEVFS_CLAIMINTERFACE, &itf},
                  {USBDEVFS_SUBMITURB, &u},
                  {USBDEVFS_RESET, nullptr}};
  for (const Request &r : requests) {
    errno = 0;
    EXPECT_EQ(sim.ioctl(fd, r.request, r.arg), -1);
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_EQ(sim.controlRequests(1, "1"), 0);
  sim.close(fd);
}

TEST_F(SimUsbTest, CompletionsReachTheCallerOnlyWhenReaped) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("L"), 1, "1"), 0);
  int fd = openAt(1, "1");
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(writable(fd));

  std::vector<uint8_t> out(150000);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(i * 13);
  usbdevfs_urb o;
  fillUrb(o, USBDEVFS_URB_TYPE_BULK, 0x01, out.data(), static_cast<int>(out.size()));
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &o), 0);
  // OUT data was copied at submission: the caller may reuse its buffer.
  std::fill(out.begin(), out.end(), 0);

  std::vector<uint8_t> in(3 * 65536, 0xEE);
  usbdevfs_urb pieces[3];
  int lengths[3] = {65536, 65536, 65536};
  for (int i = 0; i < 3; ++i) {
    fillUrb(pieces[i], USBDEVFS_URB_TYPE_BULK, 0x81, in.data() + i * 65536, lengths[i]);
    pieces[i].status = 12345;
    ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &pieces[i]), 0);
  }
  EXPECT_TRUE(writable(fd));
  EXPECT_EQ(pieces[0].status, 12345) << "nothing is written before the reap";
  EXPECT_EQ(in[0], 0xEE);

  int expected[4] = {150000, 65536, 65536, 150000 - 2 * 65536};
  usbdevfs_urb *order[4] = {&o, &pieces[0], &pieces[1], &pieces[2]};
  for (int k = 0; k < 4; ++k) {
    void *reaped = nullptr;
    ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << k;
    EXPECT_EQ(reaped, order[k]);
    EXPECT_EQ(order[k]->status, 0);
    EXPECT_EQ(order[k]->actual_length, expected[k]) << k;
  }
  for (size_t i = 0; i < 150000; ++i)
    ASSERT_EQ(in[i], static_cast<uint8_t>(i * 13)) << i;
  EXPECT_EQ(in[150000], 0xEE) << "never beyond the actual length";
  void *reaped = nullptr;
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(writable(fd));
  sim.close(fd);
}

// The loopback device holds a bounded number of messages: one more OUT
// transfer waits until an IN transfer takes one, and every message comes back
// whole and in order, also through buffers the simulator reuses.
TEST_F(SimUsbTest, TheLoopbackDeviceHoldsABoundedNumberOfMessages) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("B"), 1, "1"), 0);
  int fd = openAt(1, "1");
  ASSERT_GE(fd, 0);
  constexpr int kMessages = static_cast<int>(kSimLoopbackFifoLimit) + 1;
  constexpr int kSize = 8192;
  std::vector<std::vector<uint8_t>> out(kMessages, std::vector<uint8_t>(kSize));
  std::vector<usbdevfs_urb> o(kMessages);
  for (int m = 0; m < kMessages; ++m) {
    for (int i = 0; i < kSize; ++i)
      out[m][i] = static_cast<uint8_t>(i * 3 + m);
    fillUrb(o[m], USBDEVFS_URB_TYPE_BULK, 0x01, out[m].data(), kSize);
    ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &o[m]), 0);
  }
  void *reaped = nullptr;
  for (int m = 0; m < kMessages - 1; ++m)
    ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << m;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1) << "the last OUT waits for room";
  EXPECT_EQ(sim.liveUrbs(), 1);
  std::vector<uint8_t> in(kSize);
  for (int m = 0; m < kMessages; ++m) {
    usbdevfs_urb u;
    fillUrb(u, USBDEVFS_URB_TYPE_BULK, 0x81, in.data(), kSize);
    ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &u), 0);
    ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0) << m;
    ASSERT_EQ(reaped, &u) << m;
    EXPECT_EQ(in, out[m]) << "message " << m;
    if (m == 0) {
      // Taking a message made room for the waiting OUT transfer.
      ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0);
      EXPECT_EQ(reaped, &o[kMessages - 1]);
    }
  }
  EXPECT_EQ(sim.liveUrbs(), 0);
  sim.close(fd);
}

// usbfs's memory limit is shared by every open file: requests are counted
// from submission until they are reaped or dropped with their file, and one
// beyond the limit fails with ENOMEM and is not taken.
TEST_F(SimUsbTest, TheUsbfsMemoryLimitRefusesWithEnomemUntilRequestsGo) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("M1"), 1, "1"), 0);
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("M2"), 1, "2"), 0);
  int first = openAt(1, "1");
  int second = openAt(1, "2");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(sim.memoryLimit(), 16u * 1024 * 1024) << "usbfs's default";
  constexpr int kPiece = 65536;
  std::vector<uint8_t> data(kPiece, 0x5A);
  // OUT requests on the first device (it completes 64 and keeps the rest
  // pending) until the limit refuses one.
  std::deque<usbdevfs_urb> out;
  int taken = 0;
  for (;;) {
    out.emplace_back();
    fillUrb(out.back(), USBDEVFS_URB_TYPE_BULK, 0x01, data.data(), kPiece);
    errno = 0;
    if (sim.ioctl(first, USBDEVFS_SUBMITURB, &out.back()) != 0)
      break;
    ASSERT_LT(++taken, 1000) << "no limit";
  }
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_LE(sim.memoryInUse(), sim.memoryLimit());
  EXPECT_GT(sim.memoryInUse() + kPiece, sim.memoryLimit()) << "refused only beyond the limit";
  EXPECT_EQ(sim.liveUrbs(), taken) << "the refused request is not taken";
  // The other device's file shares the limit: an IN request there is
  // refused too.
  std::vector<uint8_t> in(kPiece);
  usbdevfs_urb bigIn;
  fillUrb(bigIn, USBDEVFS_URB_TYPE_BULK, 0x81, in.data(), kPiece);
  errno = 0;
  EXPECT_EQ(sim.ioctl(second, USBDEVFS_SUBMITURB, &bigIn), -1);
  EXPECT_EQ(errno, ENOMEM);
  // Reaping a completed request gives its share back.
  void *reaped = nullptr;
  ASSERT_EQ(sim.ioctl(first, USBDEVFS_REAPURBNDELAY, &reaped), 0);
  EXPECT_EQ(sim.ioctl(second, USBDEVFS_SUBMITURB, &bigIn), 0);
  EXPECT_FALSE(writable(second)) << "taken: the IN request waits for data";
  // Closing a file drops its requests and their shares.
  sim.close(first);
  EXPECT_EQ(sim.liveUrbs(), 1);
  EXPECT_LT(sim.memoryInUse(), 2u * kPiece);
  sim.close(second);
  EXPECT_EQ(sim.memoryInUse(), 0u);
  // Without a limit nothing is refused.
  sim.setMemoryLimit(0);
  int again = openAt(1, "1");
  ASSERT_GE(again, 0);
  out.clear();
  for (int i = 0; i <= taken; ++i) {
    out.emplace_back();
    fillUrb(out.back(), USBDEVFS_URB_TYPE_BULK, 0x01, data.data(), kPiece);
    ASSERT_EQ(sim.ioctl(again, USBDEVFS_SUBMITURB, &out.back()), 0) << i;
  }
  sim.close(again);
  EXPECT_EQ(sim.memoryInUse(), 0u);
}

TEST_F(SimUsbTest, DiscardTakesOnlyPendingRequests) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("D"), 1, "1"), 0);
  int fd = openAt(1, "1");
  uint8_t buf[512];
  usbdevfs_urb in;
  fillUrb(in, USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof buf);
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &in), 0);
  EXPECT_FALSE(writable(fd)) << "an IN request waits for data";
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_DISCARDURB, &in), 0);
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_DISCARDURB, &in), -1) << "completed but unreaped is not pending";
  EXPECT_EQ(errno, EINVAL);
  void *reaped = nullptr;
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0);
  EXPECT_EQ(reaped, &in);
  EXPECT_EQ(in.status, -ENOENT);
  EXPECT_EQ(sim.liveUrbs(), 0);
  sim.close(fd);
}

TEST_F(SimUsbTest, UnplugCompletesPendingRequestsThenEveryRequestFails) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("U"), 1, "1.1"), 0);
  char path[128];
  snprintf(path, sizeof path, "%s/dev/bus/usb/001/%03d", root.c_str(), sim.deviceNumber(1, "1.1"));
  int fd = sim.open(path, O_RDWR);
  uint8_t buf[512];
  usbdevfs_urb in;
  fillUrb(in, USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof buf);
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &in), 0);
  ASSERT_TRUE(sim.unplug(1, "1.1"));
  EXPECT_TRUE(writable(fd));
  void *reaped = nullptr;
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0);
  EXPECT_EQ(in.status, -ESHUTDOWN);
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), -1);
  EXPECT_EQ(errno, ENODEV);
  unsigned itf = 0;
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_CLAIMINTERFACE, &itf), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_TRUE(writable(fd)) << "stays writable so the reaper learns of it";
  errno = 0;
  EXPECT_EQ(sim.open(path, O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  sim.close(fd);
}

TEST_F(SimUsbTest, SubmissionChecks) {
  ASSERT_GT(sim.plug(makeSimIsoDevice(""), 1, "1"), 0);
  int fd = openAt(1, "1");
  std::vector<uint8_t> storage(sizeof(usbdevfs_urb) + 130 * sizeof(usbdevfs_iso_packet_desc) + 64);
  usbdevfs_urb *u = reinterpret_cast<usbdevfs_urb *>(storage.data());
  uint8_t buf[192 * 130];
  struct Case {
    uint8_t type;
    uint8_t ep;
    int packets;
    unsigned packetLength;
    int length;
    int error;
  } cases[] = {
      {7, 0x82, 1, 192, 192, EINVAL},                     // bad type
      {USBDEVFS_URB_TYPE_BULK, 0x82, 0, 0, -1, EINVAL},   // negative length
      {USBDEVFS_URB_TYPE_ISO, 0x82, 0, 192, 192, EINVAL}, // no packets
      {USBDEVFS_URB_TYPE_ISO, 0x82, 129, 192, 192 * 129, EINVAL},
      {USBDEVFS_URB_TYPE_ISO, 0x82, 1, 193, 193, EINVAL}, // above the endpoint's packet size
      {USBDEVFS_URB_TYPE_ISO, 0x82, 2, 192, 200, EINVAL}, // packets beyond the buffer
      {USBDEVFS_URB_TYPE_BULK, 0x83, 0, 0, 64, ENOENT},   // no such endpoint
      {USBDEVFS_URB_TYPE_ISO, 0x82, 128, 192, 192 * 128, 0},
  };
  for (const Case &c : cases) {
    memset(storage.data(), 0, storage.size());
    u->type = c.type;
    u->endpoint = c.ep;
    u->buffer = buf;
    u->buffer_length = c.length;
    u->number_of_packets = c.packets;
    for (int i = 0; i < c.packets && i < 130; ++i)
      u->iso_frame_desc[i].length = c.packetLength;
    errno = 0;
    int r = sim.ioctl(fd, USBDEVFS_SUBMITURB, u);
    if (c.error == 0) {
      EXPECT_EQ(r, 0);
      void *reaped = nullptr;
      ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0);
      EXPECT_EQ(u->actual_length, 192 * 128);
      EXPECT_EQ(u->iso_frame_desc[127].actual_length, 192u);
      EXPECT_EQ(buf[193], 193 % 256);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(errno, c.error) << int(c.type) << " " << c.packets;
    }
  }
  sim.close(fd);
}

TEST_F(SimUsbTest, VendorControlRequestsOfTheLoopbackDevice) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("C"), 1, "1"), 0);
  int fd = openAt(1, "1");
  uint8_t data[16] = {1, 2, 3, 4, 5};
  usbdevfs_ctrltransfer ct = {};
  ct.bRequestType = kSimVendorOut;
  ct.bRequest = kSimRequestBuffer;
  ct.wLength = 5;
  ct.timeout = 1000;
  ct.data = data;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_CONTROL, &ct), 5);

  uint8_t back[16];
  memset(back, 0xAA, sizeof back);
  ct.bRequestType = kSimVendorIn;
  ct.wLength = 3;
  ct.data = back;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_CONTROL, &ct), 3);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(back[3], 0xAA) << "never beyond wLength";

  ct.bRequest = kSimRequestStall;
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_CONTROL, &ct), -1);
  EXPECT_EQ(errno, EPIPE);

  ct.bRequest = kSimRequestDelay;
  ct.wValue = 50;
  ct.timeout = 10;
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_CONTROL, &ct), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ct.wValue = 5;
  ct.timeout = 1000;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_CONTROL, &ct), 0);
  EXPECT_EQ(sim.controlRequests(1, "1"), 5);
  sim.close(fd);
}

TEST_F(SimUsbTest, ClaimsBelongToTheirOpenAndGoWithIt) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("K"), 1, "1"), 0);
  int a = openAt(1, "1");
  int b = openAt(1, "1");
  unsigned itf = 0;
  ASSERT_EQ(sim.ioctl(a, USBDEVFS_CLAIMINTERFACE, &itf), 0);
  errno = 0;
  EXPECT_EQ(sim.ioctl(b, USBDEVFS_CLAIMINTERFACE, &itf), -1);
  EXPECT_EQ(errno, EBUSY);
  int config = 2;
  errno = 0;
  EXPECT_EQ(sim.ioctl(b, USBDEVFS_SETCONFIGURATION, &config), -1);
  EXPECT_EQ(errno, EBUSY);
  errno = 0;
  EXPECT_EQ(sim.ioctl(b, _IO('U', 30), nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);

  uint8_t buf[64];
  usbdevfs_urb in;
  fillUrb(in, USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof buf);
  ASSERT_EQ(sim.ioctl(a, USBDEVFS_SUBMITURB, &in), 0);
  EXPECT_EQ(sim.liveUrbs(), 1);
  sim.close(a);
  EXPECT_EQ(sim.liveUrbs(), 0) << "close drops the file's requests";
  EXPECT_EQ(sim.ioctl(b, USBDEVFS_CLAIMINTERFACE, &itf), 0);
  EXPECT_EQ(sim.ioctl(b, USBDEVFS_SETCONFIGURATION, &config), 0);
  config = 9;
  EXPECT_EQ(sim.ioctl(b, USBDEVFS_SETCONFIGURATION, &config), -1);
  sim.close(b);
}

TEST_F(SimUsbTest, ModelsByName) {
  for (const char *name : {"loopback", "hid", "iso", "hub", "nine-configs", "long-interface",
                           "short-interface", "extra-config", "stalling-strings"})
    EXPECT_NE(makeSimUsbModel(name, "S"), nullptr) << name;
  EXPECT_EQ(makeSimUsbModel("toaster", ""), nullptr);
}

} // namespace

namespace {

// A released file drops its requests and claims at once, as a closed one
// does, while its number stays taken until it is closed.
TEST_F(SimUsbTest, AReleasedFileKeepsItsNumberButNothingElse) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("R"), 1, "1"), 0);
  int fd = openAt(1, "1");
  int other = openAt(1, "1");
  uint8_t buf[512];
  usbdevfs_urb in;
  fillUrb(in, USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof buf);
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &in), 0);
  unsigned int interface = 0;
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface), 0);
  ASSERT_EQ(sim.release(fd), 0);
  EXPECT_EQ(sim.liveUrbs(), 0);
  EXPECT_EQ(sim.ioctl(other, USBDEVFS_CLAIMINTERFACE, &interface), 0) << "the claim went with the file";
  errno = 0;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &in), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "the number is still open";
  EXPECT_EQ(sim.close(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  sim.close(other);
}

TEST_F(SimUsbTest, FaultKnobsAndCounters) {
  ASSERT_GT(sim.plug(makeSimLoopbackDevice("K"), 1, "1"), 0);
  int fd = openAt(1, "1");
  sim.withModel(1, "1", [](SimUsbModel &m) { m.faults.bulkInStatus = -EPIPE; });
  uint8_t buf[512];
  usbdevfs_urb in;
  fillUrb(in, USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof buf);
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_SUBMITURB, &in), 0);
  void *reaped = nullptr;
  ASSERT_EQ(sim.ioctl(fd, USBDEVFS_REAPURBNDELAY, &reaped), 0);
  EXPECT_EQ(in.status, -EPIPE);
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_RESET, nullptr), 0);
  sim.setResetFails(1, "1", true);
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_RESET, nullptr), -1);
  EXPECT_EQ(sim.resets(1, "1"), 2);
  EXPECT_EQ(sim.ioctl(fd, _IO('U', 30), nullptr), -1);
  EXPECT_EQ(sim.platformRequests(1, "1"), 1);
  int config = 1;
  EXPECT_EQ(sim.ioctl(fd, USBDEVFS_SETCONFIGURATION, &config), 0);
  EXPECT_EQ(sim.configurationRequests(1, "1"), 1);
  sim.close(fd);
}

} // namespace
