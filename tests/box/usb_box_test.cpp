// The USB device table in the simulated box: devices plugged and unplugged
// through the control channel reach the table through the daemon's own scans
// of the simulated sysfs tree, and the per-device parameters follow the rows.
//
// The fixture is the two-PHY product (353): a 40-row table, ports
// (first devpath number - 1) * 5 + second number, and a hub level threshold of
// 2, so a device re-enumerated on a box port (level 2) takes a new row while
// one behind a further hub (level 3) keeps its row.
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"

namespace {

// "UsbSrvd" rescans at most every 5 s while the box is idle; a change shows
// within one round, allow two and some slack.
constexpr int kScanMs = 15000;
// A gone row is kept this many ticks.
constexpr long kGoneRetentionTicks = 100;

struct UsbRow {
  int row = -1;
  std::string state;
  int bus = 0;
  int dev = 0;
  std::string devpath;
  int port = 0;
  int speed = 0;
  std::string idVendor, idProduct;
  long goneTick = -1;
  std::string manufacturer, product, serial;
};

struct UsbTable {
  int rows = -1;
  long tick = -1;
  std::vector<UsbRow> list;
  std::string text; // the answer, for failure messages

  const UsbRow *row(int index) const {
    for (const UsbRow &r : list)
      if (r.row == index)
        return &r;
    return nullptr;
  }
  // The present row of the device at a devpath.
  const UsbRow *present(const std::string &devpath) const {
    for (const UsbRow &r : list)
      if (r.devpath == devpath && r.state == "present")
        return &r;
    return nullptr;
  }
};

std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Parses the answer of "usb-table"; rows = -1 when it is not one.
UsbTable parseUsbTable(const std::string &answer) {
  UsbTable t;
  t.text = answer;
  std::vector<std::vector<std::string>> parts(1);
  size_t pos = 0;
  while (pos < answer.size()) {
    size_t end = answer.find(' ', pos);
    if (end == std::string::npos)
      end = answer.size();
    std::string word = answer.substr(pos, end - pos);
    pos = end + 1;
    if (word == "|")
      parts.emplace_back();
    else if (!word.empty())
      parts.back().push_back(word);
  }
  auto value = [](const std::vector<std::string> &words,
                  const std::string &key) -> std::optional<std::string> {
    for (const std::string &w : words)
      if (w.compare(0, key.size() + 1, key + "=") == 0)
        return unescape(w.substr(key.size() + 1));
    return std::nullopt;
  };
  auto rows = value(parts[0], "rows");
  auto tick = value(parts[0], "tick");
  if (!rows || !tick)
    return t;
  t.rows = atoi(rows->c_str());
  t.tick = atol(tick->c_str());
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::vector<std::string> &w = parts[i];
    UsbRow r;
    r.row = atoi(value(w, "row").value_or("-1").c_str());
    r.state = value(w, "state").value_or("");
    r.bus = atoi(value(w, "bus").value_or("0").c_str());
    r.dev = atoi(value(w, "dev").value_or("0").c_str());
    r.devpath = value(w, "devpath").value_or("");
    r.port = atoi(value(w, "port").value_or("0").c_str());
    r.speed = atoi(value(w, "speed").value_or("0").c_str());
    r.idVendor = value(w, "idVendor").value_or("");
    r.idProduct = value(w, "idProduct").value_or("");
    r.goneTick = atol(value(w, "goneTick").value_or("-1").c_str());
    r.manufacturer = value(w, "manufacturer").value_or("?");
    r.product = value(w, "product").value_or("?");
    r.serial = value(w, "serial").value_or("?");
    t.list.push_back(r);
  }
  return t;
}

class UsbBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box->name() << ":\n" << box->logTail();
    box->stop();
  }

  bool startBox() {
    BoxOptions options;
    options.fixture = "twophy";
    EXPECT_TRUE(box->start(options)) << box->startOutput();
    if (!box->running())
      return false;
    bool up = box->waitForStderr(kBanner, kBannerMs).has_value();
    EXPECT_TRUE(up) << "no start banner within " << kBannerMs << " ms";
    return up;
  }

  std::string control(const std::vector<std::string> &words) { return box->control(words); }

  // Plugs a model; its device number, or -1.
  int plug(const char *model, const char *devpath, const char *serial = nullptr) {
    std::vector<std::string> words = {"plug", model, "1", devpath};
    if (serial != nullptr)
      words.push_back(serial);
    std::string answer = control(words);
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
    return answer.compare(0, 3, "ok ") == 0 ? atoi(answer.c_str() + 3) : -1;
  }

  void unplug(const char *devpath) { EXPECT_EQ(control({"unplug", "1", devpath}), "ok"); }

  UsbTable table() { return parseUsbTable(control({"usb-table"})); }

  // The text of a parameter, "<error: ...>" when it has none.
  std::string param(const std::string &name) {
    std::string answer = control({"param", name});
    if (answer.compare(0, name.size() + 1, name + "=") != 0)
      return "<" + answer + ">";
    return answer.substr(name.size() + 1);
  }

  // Reads the table until it satisfies the predicate; the table that did, or
  // nullopt (the last table read in *last) on time-out.
  std::optional<UsbTable> waitForTable(const std::function<bool(const UsbTable &)> &predicate,
                                       UsbTable *last = nullptr) {
    UsbTable t;
    bool ok = box->waitFor(
        [&] {
          t = table();
          return t.rows > 0 && predicate(t);
        },
        kScanMs);
    if (last != nullptr)
      *last = t;
    if (!ok)
      return std::nullopt;
    return t;
  }

  // Waits until the attach of the device in a row has written the row's
  // parameters: the table lists a row as present before that, and the owner
  // is the last of them (it was "-" until then).
  bool waitForRowParams(int row) {
    return box->waitFor([&] { return param("usb_owner_" + std::to_string(row + 1)) == "Available"; },
                        kScanMs);
  }

  // The per-device parameters of a row (usb_..._<row + 1>).
  struct DeviceParams {
    std::string manu, prod, sern, slot, vendid, prodid, owner;
  };
  DeviceParams deviceParams(int row) {
    std::string n = std::to_string(row + 1);
    return {param("usb_manu_" + n), param("usb_prod_" + n),   param("usb_sern_" + n),
            param("usb_slot_" + n), param("usb_vendid_" + n), param("usb_prodid_" + n),
            param("usb_owner_" + n)};
  }

  void expectRemovedParams(int row) {
    SCOPED_TRACE("parameters of row " + std::to_string(row));
    DeviceParams p = deviceParams(row);
    EXPECT_EQ(p.manu, "-");
    EXPECT_EQ(p.prod, "-");
    EXPECT_EQ(p.sern, "-");
    EXPECT_EQ(p.slot, "0");
    EXPECT_EQ(p.vendid, "");
    EXPECT_EQ(p.prodid, "");
    EXPECT_EQ(p.owner, "-");
  }

  std::unique_ptr<Box> box = std::make_unique<Box>();
};

TEST_F(UsbBox, TwoDevicesAreListedWithTheirValuesAndParameters) {
  ASSERT_TRUE(startBox());
  // The USB server task sizes the table for product 353 as it starts, which
  // may be after the banner.
  std::optional<UsbTable> empty = waitForTable([](const UsbTable &t) { return t.rows == 40; });
  ASSERT_TRUE(empty.has_value()) << table().text;
  EXPECT_TRUE(empty->list.empty()) << empty->text;

  struct Device {
    const char *model;
    const char *devpath;
    const char *serial;
    int port;
    int speed; // 3 high (480), 2 full (12)
    const char *idProduct;
    const char *product;
    int devnum = -1;
  };
  Device devices[] = {
      {"loopback", "1.2", "LOOP-0001", 2, 3, "0001", "Bulk Loopback Device"},
      {"iso", "2.3", "ISO|%7", 8, 2, "0003", "Isochronous Device"},
  };
  for (Device &d : devices)
    d.devnum = plug(d.model, d.devpath, d.serial);
  // A hub is never listed, nor offered behind its port number.
  ASSERT_GT(plug("hub", "1.4"), 0);

  std::optional<UsbTable> t = waitForTable(
      [](const UsbTable &t) { return t.present("1.2") != nullptr && t.present("2.3") != nullptr; });
  ASSERT_TRUE(t.has_value()) << "both devices listed within " << kScanMs << " ms: " << table().text;
  EXPECT_EQ(t->list.size(), 2u) << "only the two devices, no hub: " << t->text;

  for (const Device &d : devices) {
    SCOPED_TRACE(d.devpath);
    const UsbRow *r = t->present(d.devpath);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(waitForRowParams(r->row)) << "no parameters for row " << r->row;
    EXPECT_EQ(r->bus, 1);
    EXPECT_EQ(r->dev, d.devnum);
    EXPECT_EQ(r->port, d.port);
    EXPECT_EQ(r->speed, d.speed);
    EXPECT_EQ(r->idVendor, "fff0");
    EXPECT_EQ(r->idProduct, d.idProduct);
    EXPECT_EQ(r->manufacturer, "Vym Simulated Devices");
    EXPECT_EQ(r->product, d.product);
    EXPECT_EQ(r->serial, d.serial);

    DeviceParams p = deviceParams(r->row);
    EXPECT_EQ(p.manu, "Vym Simulated Devices");
    EXPECT_EQ(p.prod, d.product);
    EXPECT_EQ(p.sern, d.serial);
    EXPECT_EQ(p.slot, std::to_string(d.port));
    EXPECT_EQ(p.vendid, "fff0");
    EXPECT_EQ(p.prodid, d.idProduct);
    EXPECT_EQ(p.owner, "Available");

    // The node the scan made: a character device 189:N open to everyone,
    // whatever the daemon's umask.
    char node[64];
    snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", d.devnum);
    struct stat st;
    ASSERT_EQ(stat((box->root() + node).c_str(), &st), 0) << node;
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(major(st.st_rdev), 189u);
    EXPECT_EQ(minor(st.st_rdev), static_cast<unsigned>(d.devnum - 1));
  }
  EXPECT_EQ(box->daemonStderr().find("glob "), std::string::npos)
      << "every scan finds the sysfs directory: " << box->daemonStderr();
  for (const char *dir : {"/dev/bus", "/dev/bus/usb", "/dev/bus/usb/001"}) {
    struct stat st;
    ASSERT_EQ(stat((box->root() + dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0777u) << dir;
  }
}

// "/info/usb" shows the port usage table and then the listed devices.
TEST_F(UsbBox, TheUsbInfoPageListsPortsAndDevices) {
  ASSERT_TRUE(startBox());
  plug("loopback", "1.2", "INFO-LOOP");
  ASSERT_TRUE(waitForTable([](const UsbTable &t) { return t.present("1.2") != nullptr; }).has_value())
      << table().text;
  ASSERT_TRUE(box->waitForListening(80, kBannerMs)) << "no web server";
  CommandResult page = runCommand({"ip", "netns", "exec", box->lanNamespace(), "curl", "-sS", "--max-time",
                                   "20", "http://192.0.2.10/info/usb"},
                                  60);
  EXPECT_NE(page.output.find("<tr><td>Devs/Slot<td>1<td>2"), std::string::npos) << page.output;
  EXPECT_NE(page.output.find("<TR><TD>Serial number</TD><TD>INFO-LOOP</TD></TR>"), std::string::npos)
      << page.output;
  EXPECT_NE(page.output.find("<h4> Population:"), std::string::npos) << page.output;
}

TEST_F(UsbBox, UnplugMakesTheRowGoneAndReturningDevicesTakeTheFirstFreeRow) {
  ASSERT_TRUE(startBox());
  int loopDev = plug("loopback", "1.2", "LOOP-A");
  plug("iso", "2.3", "ISO-B");
  std::optional<UsbTable> t = waitForTable(
      [](const UsbTable &t) { return t.present("1.2") != nullptr && t.present("2.3") != nullptr; });
  ASSERT_TRUE(t.has_value()) << table().text;
  ASSERT_EQ(t->present("1.2")->row, 0) << t->text;
  ASSERT_EQ(t->present("2.3")->row, 1) << t->text;

  // Re-enumeration on a box port: the scans are at least 100 ticks apart (5 s
  // while the box is idle), so an unplug and plug right after a scan showed
  // its result fall between two scans. The device comes back with a new
  // number at level 2, not above the threshold: it is another device, takes
  // the first free row at once, and its old row becomes gone.
  unplug("1.2");
  int loopDev2 = plug("loopback", "1.2", "LOOP-A");
  ASSERT_NE(loopDev2, loopDev);
  t = waitForTable([](const UsbTable &t) {
    const UsbRow *old = t.row(0);
    return old != nullptr && old->state == "gone" && t.present("1.2") != nullptr;
  });
  ASSERT_TRUE(t.has_value()) << table().text;
  const UsbRow *again = t->present("1.2");
  EXPECT_EQ(again->row, 2) << t->text;
  EXPECT_EQ(again->dev, loopDev2);
  EXPECT_EQ(again->serial, "LOOP-A");
  long goneTick = t->row(0)->goneTick;
  ASSERT_GE(goneTick, 0) << t->text;
  expectRemovedParams(0);
  EXPECT_TRUE(waitForRowParams(2));
  EXPECT_EQ(param("usb_sern_3"), "LOOP-A");
  EXPECT_EQ(param("usb_slot_3"), "2");
  EXPECT_EQ(param("usb_owner_3"), "Available");

  // The gone row is kept for 100 ticks and freed by the first scan after that.
  UsbTable last;
  t = waitForTable(
      [&](const UsbTable &t) {
        const UsbRow *old = t.row(0);
        if (old != nullptr) {
          EXPECT_EQ(old->state, "gone") << t.text;
          return false;
        }
        return true;
      },
      &last);
  ASSERT_TRUE(t.has_value()) << "gone row freed: " << last.text;
  EXPECT_GE(t->tick - goneTick, kGoneRetentionTicks) << t->text;
  ASSERT_NE(t->present("1.2"), nullptr);
  EXPECT_EQ(t->present("1.2")->row, 2) << "the returned device keeps its new row: " << t->text;

  // An unplug seen by a scan: the row turns gone at once, its parameters go.
  unplug("2.3");
  t = waitForTable([](const UsbTable &t) {
    const UsbRow *r = t.row(1);
    return r != nullptr && r->state == "gone";
  });
  ASSERT_TRUE(t.has_value()) << table().text;
  EXPECT_EQ(t->row(1)->serial, "ISO-B") << "a gone row keeps its values: " << t->text;
  goneTick = t->row(1)->goneTick;
  expectRemovedParams(1);

  // Plugged in again while its row is gone: the device is not the gone row's
  // (a new number at level 2), so it takes the first free row, row 0; the
  // gone row is freed 100 ticks after it went.
  int isoDev2 = plug("iso", "2.3", "ISO-B");
  t = waitForTable([](const UsbTable &t) { return t.present("2.3") != nullptr && t.row(1) == nullptr; },
                   &last);
  ASSERT_TRUE(t.has_value()) << last.text;
  EXPECT_GE(t->tick - goneTick, kGoneRetentionTicks) << t->text;
  const UsbRow *iso = t->present("2.3");
  EXPECT_EQ(iso->row, 0) << t->text;
  EXPECT_EQ(iso->dev, isoDev2);
  EXPECT_EQ(iso->port, 8);
  EXPECT_TRUE(waitForRowParams(0));
  EXPECT_EQ(param("usb_sern_1"), "ISO-B");
  EXPECT_EQ(param("usb_prod_1"), "Isochronous Device");
  EXPECT_EQ(param("usb_slot_1"), "8");
  expectRemovedParams(1);
}

TEST_F(UsbBox, ADeviceBehindAFurtherHubKeepsItsRowWhenReEnumerated) {
  ASSERT_TRUE(startBox());
  ASSERT_GT(plug("hub", "1.3"), 0);
  int dev = plug("loopback", "1.3.1", "DEEP-1");
  std::optional<UsbTable> t = waitForTable([](const UsbTable &t) { return t.present("1.3.1") != nullptr; });
  ASSERT_TRUE(t.has_value()) << table().text;
  const UsbRow first = *t->present("1.3.1");
  EXPECT_EQ(first.dev, dev);
  EXPECT_EQ(first.port, 3); // behind the hub on box port 3

  // Re-enumerated between two scans (see above): level 3 is above the
  // threshold, so the row stays present and takes the new device number.
  unplug("1.3.1");
  int dev2 = plug("loopback", "1.3.1", "DEEP-1");
  ASSERT_NE(dev2, dev);
  UsbTable last;
  t = waitForTable(
      [&](const UsbTable &t) {
        const UsbRow *r = t.row(first.row);
        EXPECT_TRUE(r != nullptr && r->state == "present") << "never gone: " << t.text;
        return r != nullptr && r->dev == dev2;
      },
      &last);
  ASSERT_TRUE(t.has_value()) << last.text;
  EXPECT_EQ(t->list.size(), 1u) << "no second row: " << t->text;
  EXPECT_EQ(param("usb_sern_" + std::to_string(first.row + 1)), "DEEP-1");
  EXPECT_EQ(param("usb_slot_" + std::to_string(first.row + 1)), "3");
  EXPECT_EQ(param("usb_owner_" + std::to_string(first.row + 1)), "Available");
}

} // namespace
