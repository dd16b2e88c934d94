// Transfers through a connected device for the URB engine tests.
#pragma once

#include "support/usb_server_fixture.h"

// The transfer types of command 8 (those of usbfs).
constexpr uint8_t kIso = 0;
constexpr uint8_t kInterrupt = 1;
constexpr uint8_t kControl = 2;
constexpr uint8_t kBulk = 3;

// Keeps the row and port of the device plugged by connectDevice(), so transfer() can address it
// without being told.
class UrbTest : public UsbServerTest {
public:
  struct IsoPacket {
    uint32_t length;
    uint32_t status;
  };

protected:
  // Plugs a model at 1-1.2, connects it for a new client; the client, or null.
  KivTestClient *connectDevice(std::unique_ptr<vym::sim::SimUsbModel> model) {
    // plugRow() returns the row and fills in the port; a negative row means the plug failed and no
    // client is made.
    row = plugRow(std::move(model), "1.2", &port);
    if (row < 0)
      return nullptr;
    KivTestClient *c = connectClient();
    if (c == nullptr)
      return nullptr;
    // Command 25 connects the plugged row and port for this client. Only a reply that arrived with
    // status 0 counts as connected; anything else gives null.
    KivTestClient::Reply r = c->call(25, 1, connectBody(row, port));
    return r.ok && r.status == 0 ? c : nullptr;
  }

  // The body of command 8.
  std::vector<uint8_t> transfer(uint8_t endpoint, uint8_t type, uint32_t inLength,
                                const std::vector<uint8_t> &out = {},
                                const std::vector<IsoPacket> &packets = {}, int rowOverride = -1) {
    // Layout: row, port, endpoint and type bytes; the IN length and OUT size via put32; 16 bytes
    // per iso packet; then the OUT data. rowOverride lets a test address a row other than the
    // connected one.
    std::vector<uint8_t> b = {static_cast<uint8_t>(rowOverride >= 0 ? rowOverride : row),
                              static_cast<uint8_t>(port), endpoint, type};
    KivTestClient::put32(b, inLength);
    KivTestClient::put32(b, static_cast<uint32_t>(out.size()));
    for (const IsoPacket &p : packets) {
      // Each packet descriptor is the words status, 0, length, 0, each written low byte first: a
      // length of 192 gives c0 00 00 00.
      uint32_t words[4] = {p.status, 0, p.length, 0};
      for (uint32_t w : words)
        for (int s = 0; s < 32; s += 8)
          b.push_back(static_cast<uint8_t>(w >> s));
    }
    b.insert(b.end(), out.begin(), out.end());
    return b;
  }

  bool submit(KivTestClient *c, uint32_t tag, uint8_t endpoint, uint8_t type, uint32_t inLength,
              const std::vector<uint8_t> &out = {}, const std::vector<IsoPacket> &packets = {}) {
    // The packet count goes above bit 8 with 0x5A in the low byte: two packets give 0x25A.
    uint32_t word0 = static_cast<uint32_t>(packets.size()) << 8 | 0x5A;
    return c->send(8, tag, transfer(endpoint, type, inLength, out, packets), word0);
  }

  // A control request: the setup packet (big-endian fields) and OUT data.
  std::vector<uint8_t> setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                             const std::vector<uint8_t> &data = {}) {
    // The 16-bit fields go high byte first: a value of 0x0100 becomes 01 00.
    std::vector<uint8_t> s = {type,
                              request,
                              static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value),
                              static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(index),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length)};
    s.insert(s.end(), data.begin(), data.end());
    return s;
  }

  static std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
  }

  static uint32_t le32(const std::vector<uint8_t> &v, size_t at) {
    // Reads little-endian. The top byte is cast to uint32_t before the shift by 24, so a byte of
    // 0x80 or more does not shift into the sign bit of an int.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
  }

  // Stays -1 until connectDevice() plugs a model.
  int row = -1;
  int port = 0;
};
