// Who may see and take which device: port keys, vendor:product id lists, TLS
// requirement, pre-reset, VLAN binding and the card-reader port.
//
// Port keys govern only the device list; connecting checks the id list and
// the TLS requirement, never a key. The key answers are computed from the
// session nonce, which the client chooses (the tag of its hello).
#pragma once

#include <stdint.h>
#include <vector>

#include "vevevadezi/vym/usbsrv/kiv/kiv_bodies.h"

namespace vym::usbsrv {

class UsbSrvChannel;

// The salt alphabet of the key answers.
extern const char kKeyAlphabet[65];

// The port's key answer for a nonce: the 13-character DES crypt text (two salt
// characters first) or the 20-byte SHA-1 digest. 1, or 0 when the port needs
// no key (or the answer cannot be made).
int portKeyAnswerCrypt(int port, uint32_t nonce, char out[14]);
int portKeyAnswerSha1(int port, uint32_t nonce, uint8_t out[20]);
// 1 when the key list lets the port's device be listed.
int portKeyAccepted(int port, uint32_t nonce, bool sha1, const KivKeyList &keys);

int portAllowsDevice(int row, int port);
int vlanAllowsPort(int port, UsbSrvChannel *channel);
int cardReaderHidesPort(int port);
int portRequiresTls(int port);
int portPreReset(int port);
int channelIsTls(UsbSrvChannel *channel);
// The payload of command 22 for the client's VLAN.
std::vector<uint8_t> portTagList(UsbSrvChannel *channel);

} // namespace vym::usbsrv
