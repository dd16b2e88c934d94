// The memory card reader built into USB port 1 of the card-reader product
// (the product table's cardReaderRow). Only that product's GPIO driver
// answers the card-detect request; the supervisor, the device hooks and the
// KIV device list all ask here, so that they agree on which port is the
// reader's.
#pragma once

namespace vym::board {

constexpr int kCardReaderPort = 1;

// True on the card-reader product when its driver answered card detect;
// *present then tells whether a memory card is in. False (without asking the
// driver) on every other product, and when the request fails.
bool readCardReader(bool *present);

// True for the card reader's port: port 1 on the card-reader product whose
// driver answers card detect.
bool isCardReaderPort(int port);

} // namespace vym::board
