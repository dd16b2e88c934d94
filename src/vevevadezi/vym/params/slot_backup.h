// Copies of files below "/flash" on the memory card ("/var/slot1"), kept when
// the product has the SD card feature, `autoSync` is on and the card is ready.
#pragma once

// Copies flashPath ("/flash/<name>") to "/var/slot1/<name>" and rewrites the
// device log there. 1 copied; 0 when the copy is not wanted, the path is not
// below "/flash", or the copy fails.
namespace vym::params {

int backupFileToSlot(const char *flashPath);

// True when files below "/flash" are copied to the card now: the SD card
// feature and `autoSync` are on and the card is ready.
bool slotCopiesWanted();

// Copies the certificate files (all but the self-signed pair) and the CA files
// "/flash/????????.0" that exist. 1 at once without the SD feature or with
// `autoSync` off; else 1, or 0 at the first failed copy.
int backupCertificatesToSlot();

} // namespace vym::params
