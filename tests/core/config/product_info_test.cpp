/*
 * Tests the product parameter reader, which turns key=value lines into a ProductInfo record, and
 * the loading of the three identity records from files below a temporary root, along with the
 * getters that give their fields as text. Each parsing case reads from an in-memory stream into a
 * record first filled with junk, so any field the line does not set must come back zeroed.
 * loadProductIdentity fills the shared records behind productInfo(), firmwareInfo() and
 * softwareInfo(), and the text getters then read them. The last test writes productInfo() directly
 * instead of loading it.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"

using namespace vym::config;
using namespace vym::platform;

namespace {

// fmemopen gives the reader a FILE over the text itself, with no file needed. It can return null,
// and only a real stream is closed.
ProductInfo parseProduct(const std::string &text) {
  ProductInfo info;
  memset(&info, 0xAA, sizeof info); // the reader must zero it
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  readProductInfo(&info, f);
  if (f != nullptr)
    fclose(f);
  return info;
}

// Prints all eight bytes of ethaddr0, so a case also shows the bytes its value did not set. The 23
// characters fit the 32-byte buffer.
std::string mac(const ProductInfo &p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", p.ethaddr0[0], p.ethaddr0[1],
           p.ethaddr0[2], p.ethaddr0[3], p.ethaddr0[4], p.ethaddr0[5], p.ethaddr0[6], p.ethaddr0[7]);
  return buf;
}

// field turns one field of the parsed record into text, so one table covers numbers, strings and
// the MAC.
struct LineCase {
  const char *text;
  const char *what;
  std::string (*field)(const ProductInfo &);
  std::string expected;
};

std::string productId(const ProductInfo &p) {
  return std::to_string(p.product_id);
}
std::string compatId(const ProductInfo &p) {
  return std::to_string(p.compat_id);
}
std::string oemId(const ProductInfo &p) {
  return std::to_string(p.oem_id);
}
std::string defaultName(const ProductInfo &p) {
  return p.default_name;
}
// For UUCE this reads U2 C1 S0 E1 and printer_ports 4, matching the four letters, even when
// printer_ports was given as 9 on an earlier line.
std::string types(const ProductInfo &p) {
  return std::string(p.device_types) + " p" + std::to_string(p.printer_ports) + " U" +
         std::to_string(p.typesU) + " C" + std::to_string(p.typesC) + " S" + std::to_string(p.typesS) + " E" +
         std::to_string(p.typesE);
}
std::string hwProject(const ProductInfo &p) {
  return std::to_string(p.hw_project) + "/" + std::to_string(p.gpio_hw_project);
}
std::string usbPorts(const ProductInfo &p) {
  return std::to_string(p.usb_ports_phy);
}

// 200 characters, well past the 127 that a text field keeps.
const std::string k200(200, 'n');

// Worked values: compat_id 4405a02 read as hex is 71326210, and 99999999999 is past 32 bits, so it
// saturates to 4294967295. From 12abc only 12 is kept. A key matches by prefix, and ethaddr0
// matches anywhere in the key, but only to the left of the first '='.
const LineCase kLines[] = {
    {"product_id=340\n", "decimal", productId, "340"},
    {"product_id_x=5\n", "prefix match before the '='", productId, "5"},
    {"product_id=12abc\n", "leading digits only", productId, "12"},
    {"product_id=99999999999\n", "saturates at 32 bits", productId, "4294967295"},
    {"product_id 340\n", "no '=': skipped", productId, "0"},
    {"compat_id=4405a02\n", "hexadecimal", compatId, "71326210"},
    {"oem_id=1F\n", "hexadecimal", oemId, "31"},
    {"default_name=nus\n", "text", defaultName, "nus"},
    {"default_name=a=b\n", "value after the first '='", defaultName, "a=b"},
    {"default_name=last", "last line without a newline", defaultName, "last"},
    {"default_name=crlf\r\n", "a CR before the newline is dropped too", defaultName, "crlf"},
    {"ethaddr0=00:00:5e:00:53:01\n", "MAC", mac, "00:00:5e:00:53:01:00:00"},
    {"my_ethaddr0_x=0a:0b:0c:0d:0e:0f:10:11:12\n", "anywhere in the key, 8 bytes at most", mac,
     "0a:0b:0c:0d:0e:0f:10:11"},
    {"ethaddr0=00:11\n", "short value: only its bytes", mac, "00:11:00:00:00:00:00:00"},
    {"ethaddr0=0\n", "one digit", mac, "00:00:00:00:00:00:00:00"},
    {"ethaddr0=05:zz:7f\n", "a byte that does not parse is skipped", mac, "05:00:7f:00:00:00:00:00"},
    {"x=ethaddr0=01:02\n", "only the key part counts", mac, "00:00:00:00:00:00:00:00"},
    {"device_types=UUCE\n", "counts and printer_ports", types, "UUCE p4 U2 C1 S0 E1"},
    {"printer_ports=9\ndevice_types=UUCE\n", "device_types wins over printer_ports", types,
     "UUCE p4 U2 C1 S0 E1"},
    {"hw_project=278\ngpio_hw_project=12\n", "gpio_hw_project is its own key", hwProject, "278/12"},
    {"usb_ports_phy=4\n", "decimal", usbPorts, "4"},
};

TEST(ProductInfoParser, LinesSetTheirFields) {
  // Each case parses into a junk-filled record, so the 0 of a skipped line proves the reader
  // zeroed the field.
  for (const LineCase &c : kLines)
    EXPECT_EQ(c.field(parseProduct(c.text)), c.expected) << c.what << ": " << c.text;
}

TEST(ProductInfoParser, LongTextsAndLinesAreCut) {
  ProductInfo p = parseProduct("default_name=" + k200 + "\nproduct_name=" + k200 + "\n");
  EXPECT_EQ(std::string(p.default_name), std::string(127, 'n'));
  EXPECT_EQ(std::string(p.product_name), std::string(127, 'n'));
  // A line of more than 1023 characters is read in pieces; a piece that begins
  // with a key is a line of its own.
  std::string longLine = "default_name=" + std::string(1010, 'x') + "product_id=7\n";
  // The key's 13 characters plus 1010 x make exactly 1023, so the first piece ends there. The
  // second piece starts with product_id=7 and is read as its own line.
  p = parseProduct(longLine);
  EXPECT_EQ(p.product_id, 7u);
  EXPECT_EQ(std::string(p.default_name), std::string(127, 'x'));
}

TEST(ProductInfoParser, MissingFileLeavesZero) {
  ProductInfo p;
  memset(&p, 0x55, sizeof p);
  // A missing path returns false and still zeroes the record over its 0x55 fill.
  EXPECT_FALSE(readProductInfo(&p, "/nonexistent/product_params"));
  EXPECT_EQ(p.product_id, 0u);
  EXPECT_EQ(p.default_name[0], '\0');
}

TEST(ProductIdentity, ReadsTheThreeFilesBelowTheRoot) {
  TempRoot root;
  root.write("/conf.d/product_params",
             "product_id=353\ncompat_id=00000081\nusb_ports_phy=8\n"
             "ethaddr0=00:00:5e:00:53:05\ndefault_name=nus-twophy\nproduct_name=Box 8\n");
  root.write("/conf.d/firmware_params", "compat_id=1a\ncompat_level=3\nfirmware_version=170\n"
                                        "creation_time=1700000000\n");
  std::string header(kSoftwareHeaderSize, '\0');
  // Writes v big-endian into the four bytes that start at offset at.
  auto put = [&](size_t at, uint32_t v) {
    header[at] = static_cast<char>(v >> 24);
    header[at + 1] = static_cast<char>(v >> 16);
    header[at + 2] = static_cast<char>(v >> 8);
    header[at + 3] = static_cast<char>(v);
  };
  // Offsets 16, 24, 28, 32, 36 and 40 come back as compat_id, software_id, creation_time, version,
  // release and subrelease. Offset 20 is written but not checked.
  put(16, 0x81);
  put(20, 3);
  put(24, 16);
  put(28, 1700000001);
  put(32, 2);
  put(36, 10);
  put(40, 0x01020304);
  root.write("/flash/software.bin", header + "payload");
  loadProductIdentity();
  EXPECT_EQ(productInfo().product_id, 353u);
  EXPECT_EQ(productInfo().usb_ports_phy, 8u);
  EXPECT_EQ(firmwareInfo().compat_id, 0x1au);
  EXPECT_EQ(firmwareInfo().firmware_version, 170u);
  EXPECT_EQ(softwareInfo().compat_id, 0x81u);
  EXPECT_EQ(softwareInfo().software_id, 16u);
  EXPECT_EQ(softwareInfo().creation_time, 1700000001u);
  EXPECT_EQ(softwareInfo().version, 2u);
  EXPECT_EQ(softwareInfo().release, 10u);
  EXPECT_EQ(softwareInfo().subrelease, 0x01020304u);

  char buf[64];
  struct TextCase {
    int (*getter)(const char *, char *, int);
    const char *key;
    const char *expected;
  } const texts[] = {
      {productParamText, "product_id", "353"},
      {productParamText, "compat_id", "129"},
      {productParamText, "product_icon", "Box 8"},
      {productParamText, "default_name", "nus-twophy"},
      {productParamText, "hw_address", "00:00:5e:00:53:05"},
      {productParamText, "ethaddr0", " -- 2Do --"},
      {softwareParamText, "subrelease", "16909060"},
      {softwareParamText, "software_id", " -- 2Do --"},
      {firmwareParamText, "firmware_version", "170"},
      {firmwareParamText, "compat_id", "26"},
      {firmwareParamText, "nothing", " -- 2Do --"},
  };
  // Each getter writes the text and returns its length. Unknown keys, and keys such as ethaddr0
  // and software_id that give no text, return the placeholder. product_icon gives the product
  // name, hw_address gives the MAC in six bytes, and subrelease 0x01020304 prints as 16909060.
  for (const TextCase &t : texts) {
    int n = t.getter(t.key, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), t.expected) << t.key;
    EXPECT_EQ(n, static_cast<int>(strlen(t.expected))) << t.key;
  }

  // A short software.bin keeps the record as it was; the other two files read
  // again from nothing leave zero records.
  root.write("/flash/software.bin", header.substr(0, 127));
  unlink(root.host("/conf.d/product_params").c_str());
  loadProductIdentity();
  EXPECT_EQ(softwareInfo().subrelease, 0x01020304u);
  EXPECT_EQ(productInfo().product_id, 0u);
}

TEST(ProductIdentity, GettersReturnWhatFitsInTheBuffer) {
  // productInfo() is shared, so it is cleared first to drop whatever an earlier test loaded.
  memset(&productInfo(), 0, sizeof(ProductInfo));
  strcpy(productInfo().product_name, "Network USB Server");
  char buf[8];
  // An 8-byte buffer holds 7 characters and the terminator, so the result is Network, and the
  // return value is the count written.
  EXPECT_EQ(productParamText("product_name", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "Network");
  EXPECT_EQ(productParamText("nothing", buf, 4), 3);
  EXPECT_STREQ(buf, " --");
  // A size of 0 writes nothing and returns 0. A size of 1 leaves just the empty string.
  EXPECT_EQ(productParamText("product_name", buf, 0), 0);
  EXPECT_EQ(firmwareParamText("compat_id", buf, 1), 0);
  EXPECT_STREQ(buf, "");
}

} // namespace
