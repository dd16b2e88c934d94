/*
 * Port 1 counts as the card reader's only on a product whose traits have cardReaderRow and whose
 * GPIO driver answers the card-detect request.
 */
#include "vevevadezi/vym/core/board/card_reader.h"

#include "vevevadezi/vym/core/board/gpio_device.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/config/product_table.h"

namespace vym::board {

bool readCardReader(bool *present) {
  if (!config::productTraits(config::productInfo().product_id).cardReaderRow)
    return false;
  return gpioDevice().cardPresent(present);
}

bool isCardReaderPort(int port) {
  bool present = false;
  // Both checks must pass: the driver is asked on each call, and whether a card is in does not
  // matter.
  return port == kCardReaderPort && readCardReader(&present);
}

} // namespace vym::board
