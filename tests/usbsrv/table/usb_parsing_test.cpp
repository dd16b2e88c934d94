// Parsing what devices and files hand the table: descriptors (good and
// hostile), string descriptors and their cache, the name list, sysfs values
// and the mounts file. Run under AddressSanitizer too: a parser that reads or
// writes outside its buffers fails there.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "support/byte_strings.h"
#include "support/usb_table_fixture.h"
#include "vevevadezi/vym/usbsrv/table/usb_ids.h"
#include "vevevadezi/vym/usbsrv/table/usb_sysfs.h"

using namespace vym::params;
using namespace vym::platform;
using namespace vym::runtime;
using namespace vym::sim;
using namespace vym::usbsrv;

namespace {

// Opens with "we", so the stream's descriptor is close-on-exec and the file is truncated; an
// ASSERT failure here returns only from this helper, not from the calling test.
void writeFile(const std::string &path, const std::string &content) {
  FILE *f = fopen(path.c_str(), "we");
  ASSERT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

// Builds an 18-byte device descriptor in which only bNumConfigurations varies between calls; every
// other field is fixed, so the cases differ only in what follows it.
Bytes device(uint8_t configurations) {
  return simDeviceDescriptor(0x0200, 0, 0, 64, 0xfff1, 0x0200, 0x0100, 0, 0, 0, configurations);
}

// One descriptor set and what the table should make of it. The five count fields are only compared
// when insert is 1, so the cases that expect -1 fill them with zeros.
struct DescriptorCase {
  const char *name;
  Bytes descriptors;
  int insert;            // insertUsbDevice's result
  int configCount;       // when inserted
  int interfaceCount;    // when inserted
  int bulkInEndpoints;   // when inserted
  int firstConfigValue;  // bConfigurationValue of the first record
  int firstInterfaceNum; // interfaces recorded in the first configuration
};

// A 255-byte record of descriptor type 4 whose leading bytes are laid out as interface 0,
// alternate setting 0; every byte not set stays 0xAA. A parser that follows bLength must jump the
// remaining 246 bytes to reach the endpoint after it.
Bytes longInterface() {
  Bytes itf(255, 0xAA);
  itf[0] = 255;
  itf[1] = 4;
  itf[2] = 0; // number
  itf[3] = 0; // alternate setting
  itf[5] = 0x0e;
  itf[8] = 0;
  return itf;
}

// One configuration declaring n interfaces, each with alternate setting 0:
// more than the 64 numbers a configuration record keeps.
Bytes manyInterfaces(int n) {
  // n goes through uint8_t, so it must stay at or below 255; each interface gets its own number i,
  // so above 64 the record's numbers are full while interfaceCount still reaches n.
  std::vector<Bytes> parts = {device(1), simConfigDescriptor(0, static_cast<uint8_t>(n), 1, 0)};
  for (int i = 0; i < n; ++i)
    parts.push_back(simInterfaceDescriptor(static_cast<uint8_t>(i), 0, 0, 0xff, 0));
  return simDescriptorSet(parts);
}

std::vector<DescriptorCase> descriptorCases() {
  // cfg1 is configuration value 1 with one interface, the same values the hand-built
  // configurations in the wTotalLength cases spell out byte by byte.
  Bytes cfg1 = simConfigDescriptor(0, 1, 1, 0);
  // Placed before any configuration, itf0 still raises interfaceCount to 1 but no configuration
  // records it; after a configuration of bLength 10, which is skipped, it counts while configCount
  // stays 0.
  Bytes itf0 = simInterfaceDescriptor(0, 0, 1, 0xff, 0);
  // Endpoint address 0x81 with transfer type 2, so a parse that reaches it adds one to
  // inEndpoints[2]; 512 is its packet size.
  Bytes bulkIn = simEndpointDescriptor(0x81, 2, 512, 0);
  // dev1 is kept whole so its first 17 bytes can form the short device descriptor. With interface
  // bLength 0, 1 or 3 the device is still inserted with its one configuration, but neither that
  // interface nor the endpoint behind it is counted; bLength 5 is passed over and the endpoint
  // still counts.
  Bytes dev1 = device(1);
  // Rejected with -1: more than eight configurations, none, a configuration beyond the one
  // declared, a configuration or endpoint cut short, and a device descriptor that is short or of
  // the wrong type. A wTotalLength of 0xFFFF or of 3 gives the same counts as the good case.
  return {
      {"good", simDescriptorSet({device(1), cfg1, itf0, bulkIn}), 1, 1, 1, 1, 1, 1},
      {"nine configurations", simDescriptorSet({device(9), cfg1, itf0, bulkIn}), -1, 0, 0, 0, 0, 0},
      {"no configuration", simDescriptorSet({device(0), cfg1}), -1, 0, 0, 0, 0, 0},
      // An interface claiming 255 bytes: its own 9 are read, the rest skipped,
      // and the endpoint behind it is still found.
      {"interface bLength 255", cat({device(1), cfg1, longInterface(), bulkIn}), 1, 1, 1, 1, 1, 1},
      {"interface bLength 0", cat({device(1), cfg1, Bytes{0, 4, 0, 0, 0, 0, 0, 0, 0}, bulkIn}), 1, 1, 0, 0, 1,
       0},
      {"interface bLength 1", cat({device(1), cfg1, Bytes{1, 4, 0, 0}, bulkIn}), 1, 1, 0, 0, 1, 0},
      {"interface bLength 3", cat({device(1), cfg1, Bytes{3, 4, 0}, bulkIn}), 1, 1, 0, 0, 1, 0},
      // bLength 5: too short for an interface, skipped like an unknown record.
      {"interface bLength 5", cat({device(1), cfg1, Bytes{5, 4, 7, 0, 0}, bulkIn}), 1, 1, 0, 1, 1, 0},
      {"extra configuration",
       simDescriptorSet({device(1), cfg1, itf0, simConfigDescriptor(0, 1, 2, 0), itf0}), -1, 0, 0, 0, 0, 0},
      {"wrong wTotalLength", cat({device(1), Bytes{9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50}, itf0, bulkIn}), 1, 1,
       1, 1, 1, 1},
      {"wTotalLength 3", cat({device(1), Bytes{9, 2, 3, 0, 1, 1, 0, 0x80, 50}, itf0, bulkIn}), 1, 1, 1, 1, 1,
       1},
      {"truncated configuration", cat({device(1), Bytes{9, 2, 9, 0, 1}}), -1, 0, 0, 0, 0, 0},
      {"truncated endpoint", cat({device(1), cfg1, itf0, Bytes{7, 5, 0x81}}), -1, 0, 0, 0, 0, 0},
      {"endpoint bLength 8 skipped", cat({device(1), cfg1, itf0, Bytes{8, 5, 0x81, 2, 0, 2, 0, 0}}), 1, 1, 1,
       0, 1, 1},
      {"short device descriptor", Bytes(dev1.begin(), dev1.begin() + 17), -1, 0, 0, 0, 0, 0},
      {"not a device descriptor", cat({Bytes{18, 2}, Bytes(16, 1)}), -1, 0, 0, 0, 0, 0},
      {"configuration bLength 10 skipped", cat({device(1), Bytes{10, 2, 0, 0, 1, 1, 0, 0x80, 50, 0}, itf0}),
       1, 0, 1, 0, 0, 0},
      {"interface before any configuration", cat({device(1), itf0, cfg1}), 1, 1, 1, 0, 1, 0},
      // The interface numbers stop at the record's 64; the count goes on.
      {"64 interfaces", manyInterfaces(64), 1, 1, 64, 0, 1, 64},
      {"65 interfaces", manyInterfaces(65), 1, 1, 65, 0, 1, 64},
      {"200 interfaces", manyInterfaces(200), 1, 1, 200, 0, 1, 64},
  };
}

TEST_F(UsbTableTest, DescriptorsGoodAndHostile) {
  for (const DescriptorCase &c : descriptorCases()) {
    SCOPED_TRACE(c.name);
    clearTable();
    ASSERT_GT(sim->plug(makeSimRawDevice(c.descriptors), 1, "1.2"), 0);
    UsbSysfsRecord record;
    // The sysfs record is read and handed to insertUsbDevice directly, so the descriptor checks
    // run without a full rescan.
    ASSERT_EQ(readSysfsDevice((root + "/sys/bus/usb/devices/1-1.2").c_str(), &record, 353), 1);
    EXPECT_EQ(insertUsbDevice(record), c.insert);
    int row = rowOf("1.2");
    ASSERT_GE(row, 0) << "a row whose descriptors cannot be read stays present";
    const UsbDeviceEntry &e = usbDeviceTable().rows[row];
    // Only an inserted device has counts and a configuration cache to compare; for a rejected one
    // just the row's presence and its closed node are checked.
    if (c.insert == 1) {
      EXPECT_EQ(e.configCount, c.configCount);
      EXPECT_EQ(e.interfaceCount, c.interfaceCount);
      EXPECT_EQ(e.inEndpoints[2], c.bulkInEndpoints);
      ASSERT_NE(e.configCache, nullptr);
      EXPECT_EQ(e.configCache[0].configurationValue(), c.firstConfigValue);
      EXPECT_EQ(e.configCache[0].interfaceCount, c.firstInterfaceNum);
    }
    // The node is opened only to read descriptors and is closed again in each case here, failing
    // or not.
    EXPECT_EQ(e.fd, -1);
    // Unplugged so that the next case can plug a different device at the same devpath into an
    // empty table.
    sim->unplug(1, "1.2");
  }
}

TEST_F(UsbTableTest, NineConfigurationsAreReported) {
  ASSERT_GT(sim->plug(makeSimUsbModel("nine-configs", ""), 1, "1.2"), 0);
  ::testing::internal::CaptureStdout();
  // The limit is reported on stdout during the scan, and the Attached hook never fires for the
  // row.
  rescanUsbDevices();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("fetchDescriptors ERROR, configurations 9 > 8"), std::string::npos) << out;
  EXPECT_EQ(count(StandInUsbTableHooks::Attached, rowOf("1.2")), 0);
}

TEST_F(UsbTableTest, AStringTheDeviceFailsIsCachedEmptyAndNeverAskedAgain) {
  ASSERT_GT(sim->plug(makeSimUsbModel("stalling-strings", "X1"), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.2");
  UsbDeviceEntry &e = usbDeviceTable().rows[row];
  // Strings 1 and 0xEE fail on the device; each was asked exactly once during the scan, and the
  // cache must keep that count at one.
  EXPECT_EQ(sim->stringRequests(1, "1.2", 1), 1);
  EXPECT_EQ(sim->stringRequests(1, "1.2", 0xEE), 1);
  EXPECT_EQ(sim->stringRequests(1, "1.2", 4), 1) << "iConfiguration is read while walking";
  uint8_t buf[8];
  // cachedString gives 0 for a string cached as failed, while the refused-request test below shows
  // -1 for a string with nothing cached.
  EXPECT_EQ(e.cachedString(e.languageId, 1, buf, sizeof buf), 0);

  // Asked again through the table: served from the cache, nothing reaches the
  // device.
  ASSERT_TRUE(e.openNode(O_RDWR));
  // Comparing the control-request count before and after the two reads shows that the cached
  // failures produce no request.
  int before = sim->controlRequests(1, "1.2");
  char text[64];
  EXPECT_LT(e.readString(1, text, sizeof text), 0);
  EXPECT_LT(e.readString(0xEE, text, sizeof text), 0);
  EXPECT_EQ(sim->controlRequests(1, "1.2"), before);
  // A string the device delivers is cached whole and converted to bytes.
  EXPECT_EQ(e.readString(3, text, sizeof text), 2);
  EXPECT_STREQ(text, "X1");
  e.closeNode();
}

// A request refused before it reaches the device says nothing about the
// string: nothing is cached, and a later owner reads it. The error comes from
// the request itself, never from whatever errno held before (here EPIPE, a
// stall, which would mark the string as failed).
TEST_F(UsbTableTest, ARefusedRequestDoesNotPoisonAString) {
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("RO"), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  UsbDeviceEntry &e = usbDeviceTable().rows[rowOf("1.2")];
  const struct {
    const char *name;
    bool open; // read-only, as a non-owner opens it; else no descriptor
    int error;
  } cases[] = {
      {"read-only descriptor", true, EPERM},
      {"closed descriptor", false, EBADF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // fd stays -1 in the closed case, so getStringDescriptor is handed no descriptor and must fail
    // with EBADF.
    int fd = -1;
    if (c.open) {
      ASSERT_TRUE(e.openNode(O_RDONLY, &fd));
    }
    uint8_t buf[255];
    // With every cached string dropped, the request below has to reach the node instead of being
    // answered from the cache.
    e.freeCaches();
    // EPIPE is preset so that a failure which left errno alone would look like a stall; expecting
    // EPERM or EBADF shows the request itself set errno.
    errno = EPIPE;
    EXPECT_LT(e.getStringDescriptor(fd, 0x0409, 2, buf, sizeof buf), 0);
    EXPECT_EQ(errno, c.error);
    if (fd >= 0)
      usbFs().close(fd);
    EXPECT_EQ(e.cachedString(0x0409, 2, buf, sizeof buf), -1) << "a refused request caches nothing";

    int rw = -1;
    ASSERT_TRUE(e.openNode(O_RDWR, &rw));
    int n = e.getStringDescriptor(rw, 0x0409, 2, buf, sizeof buf);
    // A 2-byte header plus 20 two-byte characters; buf[1] is 3, the string descriptor type, and
    // the cache then returns the same length n.
    EXPECT_EQ(n, 2 + 2 * 20);
    EXPECT_EQ(buf[1], 3);
    EXPECT_EQ(e.cachedString(0x0409, 2, buf, sizeof buf), n);
    usbFs().close(rw);
  }
}

TEST_F(UsbTableTest, StringsOutsideLatin1BecomeQuestionMarks) {
  ASSERT_GT(sim->plug(makeSimLoopbackDevice("Q"), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  UsbDeviceEntry &e = usbDeviceTable().rows[rowOf("1.2")];
  ASSERT_TRUE(e.openNode(O_RDWR));
  char text[64];
  // Ten characters come back, the single one outside Latin-1 replaced by '?'.
  EXPECT_EQ(e.readString(4, text, sizeof text), 10);
  EXPECT_STREQ(text, "Schleife ?");
  // The text stops at the caller's buffer.
  EXPECT_EQ(e.readString(4, text, 5), 4);
  EXPECT_STREQ(text, "Schl");
  // String 0 is the language list, not text, so readString rejects it with -1.
  EXPECT_EQ(e.readString(0, text, sizeof text), -1);
  e.closeNode();
}

TEST_F(UsbTableTest, AStringIsReadAsFarAsBothItsBLengthAndTheBytesReceivedReach) {
  const Bytes language = {4, 3, 0x09, 0x04};
  // The text runs over the smaller of bLength and the bytes received, less the 2-byte header, in
  // whole two-byte characters: bLength 7 leaves 5 bytes, so two characters, and bLength 255 with 6
  // bytes received also gives two.
  struct Case {
    const char *name;
    Bytes language; // string 0
    Bytes string;   // string 9
    int result;
    const char *text;
  } cases[] = {
      {"bLength as delivered", language, {6, 3, 'A', 0, 'B', 0}, 2, "AB"},
      {"bLength short of the bytes", language, {6, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0}, 2, "AB"},
      {"odd bLength: no half character", language, {7, 3, 'A', 0, 'B', 0, 'C', 0}, 2, "AB"},
      {"bLength beyond the bytes", language, {255, 3, 'A', 0, 'B', 0}, 2, "AB"},
      {"bLength 2", language, {2, 3, 'A', 0}, 0, ""},
      {"bLength 0", language, {0, 3, 'A', 0}, 0, ""},
      {"language list with bLength 2", {2, 3, 0x09, 0x04}, {6, 3, 'A', 0, 'B', 0}, -1, ""},
      {"language list of 3 bytes", {4, 3, 0x09}, {6, 3, 'A', 0, 'B', 0}, -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clearTable();
    std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice("B");
    // A language list without a whole language ID, bLength 2 or only 3 bytes, leaves no language
    // to ask string 9 in, so readString returns -1 and the text is empty.
    m->rawStrings[0] = c.language;
    m->rawStrings[9] = c.string;
    ASSERT_GT(sim->plug(std::move(m), 1, "1.2"), 0);
    ASSERT_EQ(rescanUsbDevices(), 1);
    UsbDeviceEntry &e = usbDeviceTable().rows[rowOf("1.2")];
    ASSERT_TRUE(e.openNode(O_RDWR));
    char text[64];
    // Filling with 'x' makes the empty-text cases show that a NUL is written even when nothing is
    // copied.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(e.readString(9, text, sizeof text), c.result);
    EXPECT_STREQ(text, c.text);
    e.closeNode();
    sim->unplug(1, "1.2");
  }
}

// String 0xEE is asked for while the strings are prefetched, from USB 2 and
// later devices, except from 088E:5036, which cannot take the request.
TEST_F(UsbTableTest, TheOsStringIsAskedOfUsb2DevicesExceptTheOneThatCannotTakeIt) {
  struct Case {
    const char *name;
    uint16_t vendor;
    uint16_t product;
    const char *version;
    int requests;
  } cases[] = {
      {"088E:5036", 0x088E, 0x5036, " 2.00", 0},       {"088E:5037", 0x088E, 0x5037, " 2.00", 1},
      {"FFF0:5036", 0xFFF0, 0x5036, " 2.00", 1},       {"USB 1.10", 0xFFF0, 0x0001, " 1.10", 0},
      {"088E:5036 USB 3", 0x088E, 0x5036, " 3.00", 0}, {"USB 3", 0xFFF0, 0x0001, " 3.00", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clearTable();
    std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice("OS");
    // idVendor and idProduct sit at bytes 8 to 11 of the device descriptor, low byte first, so the
    // row reads back the patched ids.
    m->descriptors[8] = static_cast<uint8_t>(c.vendor);
    m->descriptors[9] = static_cast<uint8_t>(c.vendor >> 8);
    m->descriptors[10] = static_cast<uint8_t>(c.product);
    m->descriptors[11] = static_cast<uint8_t>(c.product >> 8);
    // The sysfs version text decides which devices count as USB 2 or later: " 1.10" gets no 0xEE
    // request, " 3.00" gets one unless the id is the excluded one.
    m->sysfs.version = c.version;
    ASSERT_GT(sim->plug(std::move(m), 1, "1.2"), 0);
    ASSERT_EQ(rescanUsbDevices(), 1);
    const UsbDeviceEntry &e = usbDeviceTable().rows[rowOf("1.2")];
    ASSERT_EQ(e.vendorId, c.vendor);
    ASSERT_EQ(e.productId, c.product);
    // The serial is fetched whatever the version or id, so a missing 0xEE request comes from the
    // check, not from a prefetch that never ran.
    EXPECT_EQ(sim->stringRequests(1, "1.2", 3), 1) << "the serial is prefetched";
    EXPECT_EQ(sim->stringRequests(1, "1.2", 0xEE), c.requests);
    sim->unplug(1, "1.2");
  }
}

TEST_F(UsbTableTest, UsbIdsLookups) {
  std::string ids = root + "/romfs/usb.ids";
  std::string longName(200, 'L');
  // The file mixes lines the parser must skip or bound: a product line before any vendor, a vendor
  // line holding only its id, a vendor name of 200 characters, and a product after it that must
  // still be found.
  writeFile(ids, "# comment\n"
                 "\n"
                 "\t0001 stray product before any vendor\n"
                 "1234\n"            // short vendor line: an empty name
                 "\t0001 x\n"        // short product line
                 "abcd  Acme Corp\n" // vendor found, product missing
                 "\t0001 Gadget\n"
                 "fff0  " +
                     longName +
                     "\n"
                     "\t0009 Nine\n"
                     "\t0002 After a long line\n"
                     "fff1  Next Vendor\n"
                     "\t0100 Stick\n");
  struct Case {
    int vendor;
    int product;
    const char *manufacturer;
    const char *productName;
  } cases[] = {
      {0xabcd, 0x0001, "Acme Corp", "Gadget"},
      {0xabcd, 0x0002, "Acme Corp", "old product"}, // product missing: left alone
      {0x1234, 0x0001, "", "x"},                    // short lines bounded
      {0xfff0, 0x0002, nullptr, "After a long line"},
      {0xfff1, 0x0100, "Next Vendor", "Stick"},
      {0x9999, 0x0001, "old manufacturer", "old product"},
  };
  for (const Case &c : cases) {
    char manufacturer[64] = "old manufacturer";
    char product[64] = "old product";
    // lookupUsbIds returns true whenever the file opens, even for the absent vendor 0x9999; a name
    // not found leaves its buffer as it was.
    ASSERT_TRUE(lookupUsbIds(ids.c_str(), c.vendor, c.product, manufacturer, product));
    // The 200-character vendor name is cut to 63 characters so that it and the NUL fit the 64-byte
    // buffer.
    if (c.manufacturer != nullptr)
      EXPECT_STREQ(manufacturer, c.manufacturer) << std::hex << c.vendor;
    else
      EXPECT_EQ(std::string(manufacturer), std::string(63, 'L'));
    EXPECT_STREQ(product, c.productName) << std::hex << c.vendor;
  }
  char m[64] = "kept", p[64] = "kept";
  // A file that does not open gives false and leaves both buffers untouched.
  EXPECT_FALSE(lookupUsbIds((root + "/romfs/missing").c_str(), 0xabcd, 1, m, p));
  EXPECT_STREQ(m, "kept");
}

TEST_F(UsbTableTest, NamesFromTheListOverwriteBothTexts) {
  // A device whose strings cannot be read has no names in sysfs; the list
  // gives both, also the one that was set.
  writeFile(root + "/romfs/usb.ids", "fff0  Listed Vendor\n\t0001 Listed Loopback\n");
  // An empty serial and a stalling string 1 leave sysfs without the names, so both texts can only
  // come from the list.
  std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice("");
  m->stallingStrings = {1};
  ASSERT_GT(sim->plug(std::move(m), 1, "1.2"), 0);
  ASSERT_EQ(rescanUsbDevices(), 1);
  int row = rowOf("1.2");
  EXPECT_EQ(text(row, 1), "Listed Vendor");
  EXPECT_EQ(text(row, 2), "Listed Loopback");
}

TEST_F(UsbTableTest, SysfsValuesAndTexts) {
  std::string dir = root + "/attr";
  mkdir(dir.c_str(), 0755);
  struct Case {
    const char *content;
    bool hex;
    int32_t expect;
  } cases[] = {
      {"1d6b\n", true, 0x1d6b}, {"500mA\n", false, 500}, {"12\n", false, 12},
      {"\n", false, 0},         {"", false, -7}, // empty: left alone
  };
  // Hex mode reads 1d6b as hexadecimal; decimal reading stops at the first non-digit, so 500mA
  // gives 500; a lone newline gives 0, and an empty file still returns 1 but leaves v at its
  // preset -7.
  for (const Case &c : cases) {
    writeFile(dir + "/v", c.content);
    int32_t v = -7;
    EXPECT_EQ(readSysfsValue(&v, (dir + "/v").c_str(), c.hex), 1);
    EXPECT_EQ(v, c.expect) << c.content;
  }
  int32_t v = -7;
  // A missing file leaves the value unchanged.
  readSysfsValue(&v, (dir + "/missing").c_str(), false);
  EXPECT_EQ(v, -7);
  // 64 digits and more: read up to 63, terminated.
  writeFile(dir + "/v", std::string(100, '1'));
  readSysfsValue(&v, (dir + "/v").c_str(), false);

  char text[64];
  writeFile(dir + "/t", std::string(70, 'p'));
  // 70 characters become 63 plus the NUL in the 64-byte buffer.
  readSysfsText(text, (dir + "/t").c_str());
  EXPECT_EQ(std::string(text), std::string(63, 'p'));
  writeFile(dir + "/t", "first\nsecond\n");
  readSysfsText(text, (dir + "/t").c_str());
  // Only the first line is kept, without its newline.
  EXPECT_STREQ(text, "first");
  readSysfsText(text, (dir + "/none").c_str());
  // A missing file leaves an empty string rather than the earlier "first".
  EXPECT_STREQ(text, "");
}

TEST_F(UsbTableTest, SysfsDevicesThatAreNotOffered) {
  std::unique_ptr<SimUsbModel> m = makeSimLoopbackDevice("N");
  // Only the sysfs files for device number 5 on bus 1 at devpath 1.2 are written; no device is
  // plugged.
  writeSimSysfsDevice(*m, 1, "1.2", 5);
  std::string dir = root + "/sys/bus/usb/devices/1-1.2";
  UsbSysfsRecord r;
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 353), 1);
  // devMinor is taken from the number after ':' in the dev file.
  EXPECT_EQ(r.devMinor, 4);
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 340), 1) << "port 2 of the internal hub";
  EXPECT_EQ(r.port, 2);
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 346), 1);
  writeFile(dir + "/dev", "189\n");
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 353), 0) << "dev without ':'";
  unlink((dir + "/dev").c_str());
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 353), 0) << "no dev";
  writeFile(dir + "/dev", "189:4\n");
  writeFile(dir + "/idVendor", "0424\n");
  writeFile(dir + "/idProduct", "2740\n");
  // With ids 0424:2740 the record is read but 0 returned; changing only the product id to 2741 is
  // enough for the device to be offered again.
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 353), 0) << "never offered";
  writeFile(dir + "/idProduct", "2741\n");
  writeFile(dir + "/version", "1.10\n");
  EXPECT_EQ(readSysfsDevice(dir.c_str(), &r, 353), 1);
  EXPECT_EQ(r.versionMajor, 1);
  // The version text is split at the dot into two numbers, so 1.10 gives minor 10, not 1.
  EXPECT_EQ(r.versionMinor, 10);
}

TEST(UsbSysfs, PortsOfDevices) {
  struct Case {
    int product;
    int bus;
    const char *devpath;
    int port;
  } cases[] = {
      {353, 1, "2.3", 8},
      {356, 1, "1.7.2", 8},
      {356, 1, "1.6", 6},
      {346, 1, "1.3", -2},
      {346, 1, "1.2", 2},
      {357, 1, "1", 0},
      {347, 2, "1", 2},
      {347, 3, "4", 1},
      {347, 1, "1", 3},
      {347, 5, "1", 0},
      {365, 2, "1", 1},
      {365, 4, "1", 2},
      {365, 7, "1", 1},
      {366, 1, "1.3", 3},
      {367, 2, "1.4", -1},
      {366, 3, "1.2", 0},
      {353, 1, "1.10", 10},
      // Products without a wiring of their own: the internal hub's port, else
      // the root hub's; never a port beyond the largest product's.
      {340, 1, "1.2", 2},
      {340, 2, "3", 3},
      {337, 1, "1.4.1", 4},
      {340, 1, "1.21", -1},
      {340, 1, "0", -1},
  };
  // Each result depends on product, bus and devpath together: product 347 gives devpath 1 port 2
  // on bus 2, 3 on bus 1 and 0 on bus 5, and 353 reads the two-digit port in 1.10 whole.
  for (const Case &c : cases)
    EXPECT_EQ(portOfDevice(c.product, c.bus, c.devpath), c.port) << c.product << " " << c.devpath;
}

TEST(UsbSysfs, SpeedsAndPositions) {
  struct Speed {
    const char *text;
    int code;
  } speeds[] = {{"1.5", 1}, {"12", 2}, {"480", 3}, {"5000", 5}, {"10000", 2}, {"", 2}, {"x", 2}};
  // Speed texts match exactly; anything else, 10000, an empty text and x included, falls back to
  // code 2, the same as 12.
  for (const Speed &s : speeds)
    EXPECT_EQ(usbSpeedFromText(s.text), s.code) << s.text;

  int32_t level, hash;
  // level counts the dot-separated parts of the devpath: 1.12 has two, 1 has one.
  usbDevpathPosition("1.12", &level, &hash);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(hash, 0x1E);
  usbDevpathPosition("1", &level, &hash);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(hash, 1);
  // A first part of 20 digits does not change the level, which still counts two parts.
  usbDevpathPosition("99999999999999999999.3", &level, &hash); // no overflow
  EXPECT_EQ(level, 2);
}

TEST(UsbMounts, WholeLinesAreMatched) {
  char path[] = "/tmp/mounts-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The pattern straddles byte 64 of the file.
  std::string first(60, 'x');
  writeFile(path, first + " /sys sysfs rw 0 0\nproc /proc proc rw 0 0\n");
  // isMountedIn returns 0 when the mount point is listed and -1 when it is not or the file does
  // not open.
  EXPECT_EQ(isMountedIn(path, "/sys"), 0);
  EXPECT_EQ(isMountedIn(path, "/dev/pts"), -1);
  EXPECT_EQ(isMountedIn("/nonexistent/mounts", "/sys"), -1);
  unlink(path);
}

} // namespace
