/*
 * Turns reply payload bytes into typed values. Each Decoded-returning function checks the
 * payload's size against what the format announces (a fixed size, a count times an entry size,
 * terminators, or per-packet descriptors) before it reads entries, and returns either the value or
 * an error text. Big-endian words come from the codec's be16 and be32, while le16 here and le32
 * read the little-endian fields of USB structures. The decoders share no state and can be called
 * in any order.
 */
#include "kiv/payloads.h"

namespace kiv {

namespace {

// Little-endian 16-bit read: bytes {0x34, 0x12} give 0x1234.
uint16_t le16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// E.g. ("version payload", 7, 6) gives "version payload: 7 bytes, expected 6".
std::string sizeError(const char *what, size_t got, size_t want) {
  return std::string(what) + ": " + std::to_string(got) + " bytes, expected " + std::to_string(want);
}

} // namespace

Decoded<ServerVersion> decodeVersion(const Bytes &payload, bool withRows) {
  Decoded<ServerVersion> d;
  // The size must match exactly: 6 bytes hold major, zero and minor; 8 add the row count; any
  // other size leaves the value at zero with an error.
  size_t want = withRows ? 8 : 6;
  if (payload.size() != want) {
    d.error = sizeError("version payload", payload.size(), want);
    return d;
  }
  d.value.major = be16(payload.data());
  d.value.zero = be16(payload.data() + 2);
  d.value.minor = be16(payload.data() + 4);
  if (withRows)
    d.value.rows = be16(payload.data() + 6);
  return d;
}

// Reads 18 bytes at p with no bounds check, so the caller must guarantee that they exist; offsets
// follow the standard USB device descriptor layout.
DeviceDescriptor decodeUsbDeviceDescriptor(const uint8_t *p) {
  DeviceDescriptor d;
  d.bLength = p[0];
  d.bDescriptorType = p[1];
  d.bcdUSB = le16(p + 2);
  d.bDeviceClass = p[4];
  d.bDeviceSubClass = p[5];
  d.bDeviceProtocol = p[6];
  d.bMaxPacketSize0 = p[7];
  d.idVendor = le16(p + 8);
  d.idProduct = le16(p + 10);
  d.bcdDevice = le16(p + 12);
  d.iManufacturer = p[14];
  d.iProduct = p[15];
  d.iSerialNumber = p[16];
  d.bNumConfigurations = p[17];
  return d;
}

Decoded<std::vector<DeviceEntry>> decodeDeviceList(const Bytes &payload) {
  Decoded<std::vector<DeviceEntry>> d;
  // Checked in three steps: the 3-byte header exists, its 16-bit byte count equals 22 per
  // announced entry, and the total size is header plus entries. E.g. count 2 needs byte count 44
  // and a 47-byte payload.
  if (payload.size() < 3) {
    d.error = sizeError("device list", payload.size(), 3);
    return d;
  }
  size_t n = payload[0];
  // A header whose count and byte count disagree is reported apart from a payload of the wrong
  // length below.
  if (be16(payload.data() + 1) != n * 22) {
    d.error = "device list: byte count " + std::to_string(be16(payload.data() + 1)) + " for " +
              std::to_string(n) + " entries";
    return d;
  }
  if (payload.size() != 3 + 22 * n) {
    d.error = sizeError("device list", payload.size(), 3 + 22 * n);
    return d;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t *p = payload.data() + 3 + 22 * i;
    DeviceEntry e;
    e.row = p[0];
    e.port = p[1];
    e.speed = p[2];
    e.reserved = p[3];
    // The entry's descriptor starts 4 bytes in, so p+6, p+12, p+14 and p+16 are the descriptor's
    // offsets 2, 8, 10 and 12.
    e.descriptor = decodeUsbDeviceDescriptor(p + 4);
    // The four numbers the server turns big-endian.
    e.descriptor.bcdUSB = be16(p + 6);
    e.descriptor.idVendor = be16(p + 12);
    e.descriptor.idProduct = be16(p + 14);
    e.descriptor.bcdDevice = be16(p + 16);
    d.value.push_back(e);
  }
  return d;
}

Decoded<std::vector<PortTag>> decodePortTags(const Bytes &payload) {
  Decoded<std::vector<PortTag>> d;
  size_t i = 0;
  // A port byte of 0 ends the list, so it can never start a tag. E.g. {1, 'a', 0, 0} gives one tag
  // "a" for port 1.
  while (i < payload.size() && payload[i] != 0) {
    PortTag t;
    t.port = payload[i++];
    size_t end = i;
    while (end < payload.size() && payload[end] != 0)
      ++end;
    // Tags decoded so far stay in value, but the error marks the list as truncated.
    if (end == payload.size()) {
      d.error = "port tags: tag of port " + std::to_string(t.port) + " without terminator";
      return d;
    }
    t.text.assign(payload.begin() + static_cast<std::ptrdiff_t>(i),
                  payload.begin() + static_cast<std::ptrdiff_t>(end));
    d.value.push_back(t);
    i = end + 1;
  }
  // i must stand on the closing 0 as the last byte; {0} alone is a valid empty list.
  if (i != payload.size() - 1 || payload.empty())
    d.error = "port tags: the final 0 is missing or bytes follow it";
  return d;
}

Decoded<uint32_t> decodeUsedDevices(const Bytes &payload) {
  Decoded<uint32_t> d;
  // Exactly 4 bytes: one big-endian word whose bits mark the used rows.
  if (payload.size() != 4)
    d.error = sizeError("used devices", payload.size(), 4);
  else
    d.value = be32(payload.data());
  return d;
}

Decoded<DeviceStatus> decodeDeviceStatus(const Bytes &payload) {
  Decoded<DeviceStatus> d;
  if (payload.size() < 4) {
    d.error = sizeError("device status", payload.size(), 4);
    return d;
  }
  d.value.word = be32(payload.data());
  size_t i = 4;
  // The address block is recognised only by its exact marker {3, 4, 0, 0, 0} and four address
  // bytes, which needs at least 13 bytes.
  if (payload.size() >= 13 && payload[4] == 3 && payload[5] == 4 && payload[6] == 0 && payload[7] == 0 &&
      payload[8] == 0) {
    d.value.hasAddress = true;
    for (int k = 0; k < 4; ++k)
      d.value.address[k] = payload[9 + static_cast<size_t>(k)];
    i = 13;
  }
  // Bytes after the word that do not form the marker count as owner text, so they trigger the
  // error below.
  d.value.owner.assign(payload.begin() + static_cast<std::ptrdiff_t>(i), payload.end());
  if (!d.value.hasAddress && !d.value.owner.empty())
    d.error = "device status: an owner name without the address block";
  return d;
}

Decoded<std::vector<IsoResult>> decodeIsoCompletion(uint32_t packets, const Bytes &payload) {
  Decoded<std::vector<IsoResult>> d;
  // All descriptors come first; packet data starts at head. E.g. with 16-byte descriptors, 2
  // packets of 100 and 50 bytes need offsets 0 and 100 and a payload of 32 + 150 = 182 bytes.
  size_t head = static_cast<size_t>(packets) * kIsoDescriptorSize;
  if (payload.size() < head) {
    d.error = sizeError("iso completion descriptors", payload.size(), head);
    return d;
  }
  uint32_t offset = 0;
  for (uint32_t k = 0; k < packets; ++k) {
    const uint8_t *p = payload.data() + static_cast<size_t>(k) * kIsoDescriptorSize;
    IsoResult r{le32(p), le32(p + 4), le32(p + 8), {}};
    std::string at = "iso packet " + std::to_string(k);
    if (le32(p + 12) != kIsoMagic)
      d.error = at + ": fourth word is not 0x12345678";
    else if (r.offset != offset)
      d.error = at + ": offset " + std::to_string(r.offset) + ", expected " + std::to_string(offset);
    else if (r.status != 0 && r.length != 0)
      d.error = at + ": failed packet with length " + std::to_string(r.length);
    else if (head + offset + r.length > payload.size())
      d.error = at + ": data beyond the payload";
    // Decoding stops at the first bad packet; the packets before it stay in value.
    if (!d.error.empty())
      return d;
    auto from = payload.begin() + static_cast<std::ptrdiff_t>(head + offset);
    r.data.assign(from, from + r.length);
    offset += r.length;
    d.value.push_back(r);
  }
  // Bytes left after the last packet's data fail the decode even though every packet was read.
  if (head + offset != payload.size())
    d.error = sizeError("iso completion", payload.size(), head + offset);
  return d;
}

} // namespace kiv
