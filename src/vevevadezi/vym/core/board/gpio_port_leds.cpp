// The port LEDs of each board: which LED bits belong to a port, and the
// requests that light them.
#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"

namespace vym::board {

namespace {
// Bit n as a mask; a bit outside the 32-bit word is no LED.
uint32_t bitAt(int n) {
  return n >= 0 && n < 32 ? 1u << n : 0;
}
} // namespace

int GpioDevice::portLedMasks(int port, uint32_t *second, uint32_t *first) const {
  uint32_t mask = ledMask();
  uint32_t a = 0;
  uint32_t b = 0;
  if (port >= 0 && port < 32) {
    switch (config::productInfo().gpio_hw_project) {
    case 248:
    case 254:
    case 262:
    case 267:
      a = bitAt(2 * port) & mask;
      b = bitAt(2 * port + 1) & mask;
      if (config::productInfo().gpio_hw_project == 267 && port == 1)
        a = bitAt(1) & mask;
      break;
    case 253:
    case 263:
      a = bitAt(2 * port + 2) & mask;
      b = bitAt(2 * port + 3) & mask;
      break;
    case 209:
    case 212:
    case 271:
    case 283:
      a = port == 0 ? bitAt(1) : 0;
      break;
    default:
      a = bitAt(8 + port);
      b = bitAt(16 + port);
      break;
    }
  }
  if (first != nullptr)
    *first = a;
  if (second != nullptr)
    *second = b;
  return 1;
}

int GpioDevice::setPortLed(int port, unsigned which, int blinkHz) {
  if (port < 0 || which > kPortLedBoth)
    return 0;
  if (config::boardTraits().displayBoard) {
    int group = port <= 4 ? 0 : 1;
    uint32_t a = port <= 4 ? bitAt(port + 8) : bitAt(port - 5);
    uint32_t b = port <= 4 ? bitAt(port + 16) : bitAt(port + 11);
    platform::PortLedMaskRecord record = {};
    record.masks[group] = a | b;
    record.values[group] = which == kPortLedOff ? 0 : (which == kPortLedPresent ? a : b);
    return ioctl(platform::GpioRequest::PortLedMasks, reinterpret_cast<long>(&record)) == 0;
  }
  uint32_t first = 0;
  uint32_t second = 0;
  portLedMasks(port, &second, &first);
  uint32_t mask = ledMask();
  if (!isExtended() || ((first | second) & mask) == 0)
    return 0;
  uint32_t chosen = (which & kPortLedPresent ? first : 0) | (which & kPortLedInUse ? second : 0);
  platform::LedPatternRecord record;
  if (blinkHz > 0)
    record = {chosen, 1, 3, 1, static_cast<uint32_t>(1000 / blinkHz)};
  else
    record = {first | second, chosen, 0, 0, 0};
  if (!isOpen() || (record.leds & mask) == 0)
    return 0;
  return sendPattern(record);
}

int GpioDevice::portLedState(int port) {
  uint32_t first = 0;
  uint32_t second = 0;
  portLedMasks(port, &second, &first);
  uint32_t both = first | second;
  if (both == 0)
    return kPortLedOff;
  platform::LedPatternRecord record = {both, 0, 0, 0, 0};
  // A failed request leaves the asked bits in word 0; they are no answer.
  if (ioctl(platform::GpioRequest::LedState, reinterpret_cast<long>(&record)) != 0)
    return kPortLedOff;
  uint32_t lit = record.leds & both;
  if (lit == 0)
    return kPortLedOff;
  if (lit == both)
    return kPortLedBoth;
  if (lit == first)
    return kPortLedPresent;
  if (lit == second)
    return kPortLedInUse;
  return kPortLedOff;
}

} // namespace vym::board
