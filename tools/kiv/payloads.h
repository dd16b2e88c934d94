// Decoders of the reply payloads, one per command that returns data. Each
// checks the payload against the lengths and markers it announces and says
// what is wrong when they disagree, so that a server fault shows as a
// readable failure and not as garbage further on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/codec.h"

namespace kiv {

// A decoder's outcome: the value, or an error text (value then meaningless).
template <typename T>
struct Decoded {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

struct ServerVersion {
  uint16_t major = 0, zero = 0, minor = 0;
  uint16_t rows = 0; // hello (27) only
};
// 6 bytes (command 1) or 8 bytes (command 27).
Decoded<ServerVersion> decodeVersion(const Bytes &payload, bool withRows);

struct DeviceDescriptor {
  uint8_t bLength = 0, bDescriptorType = 0;
  uint16_t bcdUSB = 0;
  uint8_t bDeviceClass = 0, bDeviceSubClass = 0, bDeviceProtocol = 0, bMaxPacketSize0 = 0;
  uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
  uint8_t iManufacturer = 0, iProduct = 0, iSerialNumber = 0, bNumConfigurations = 0;
};
// An 18-byte descriptor as the device sends it (all multi-byte fields
// little-endian), e.g. the answer to GET_DESCRIPTOR(device).
DeviceDescriptor decodeUsbDeviceDescriptor(const uint8_t *p);

struct DeviceEntry {
  uint8_t row = 0, port = 0, speed = 0, reserved = 0;
  DeviceDescriptor descriptor; // bcdUSB, idVendor, idProduct, bcdDevice big-endian on the wire
};
// Command 29: count, 16-bit count * 22, the 22-byte entries.
Decoded<std::vector<DeviceEntry>> decodeDeviceList(const Bytes &payload);

struct PortTag {
  uint8_t port = 0;
  std::string text;
};
// Command 22: {port, text, 0}... then a final 0.
Decoded<std::vector<PortTag>> decodePortTags(const Bytes &payload);

// Command 23: the 32-bit row bit map.
Decoded<uint32_t> decodeUsedDevices(const Bytes &payload);

struct DeviceStatus {
  uint32_t word = 0;
  bool hasAddress = false;
  uint8_t address[4] = {0, 0, 0, 0};
  std::string owner;
};
// Command 26: status word, the optional {3, 4, 0, 0, 0, a, b, c, d} block, the
// owner's name.
Decoded<DeviceStatus> decodeDeviceStatus(const Bytes &payload);

struct IsoResult {
  uint32_t status = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  Bytes data;
};
// An isochronous IN completion with status 0: n descriptors of 16 bytes
// {status, offset, actual length, 0x12345678}, little-endian, then the packed
// data. Offsets must run on without gaps; failed packets carry length 0.
Decoded<std::vector<IsoResult>> decodeIsoCompletion(uint32_t packets, const Bytes &payload);

} // namespace kiv
