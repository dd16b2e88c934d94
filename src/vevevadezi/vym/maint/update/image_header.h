// ImageHeader: the 128-byte big-endian header of every update image and of
// "/flash/software.bin", its compatibility check against this box, and the
// pre-check of an image file that the update page and the mail command make
// before they start the writer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>

namespace vym::maint {

constexpr size_t kImageHeaderSize = 128;

// Type words: the characters as a big-endian number.
constexpr uint32_t kImageTypeFirmware = 0x66770000; // "fw\0\0"
constexpr uint32_t kImageTypeSoftware = 0x73770000; // "sw\0\0"
constexpr uint32_t kImageTypeFpga = 0x66706761;     // "fpga"
constexpr uint32_t kImageTypeSerboard = 0x73657262; // "serb"
constexpr uint32_t kImageMagic = 0x4C425052;        // "LBPR"

struct ImageHeader {
  // Field offsets.
  enum : size_t {
    kMagic = 0,
    kType = 4,
    kCrc = 8,
    kLength = 12,
    kCompatId = 16,
    kCompatLevel = 20,
    kSoftwareId = 24,
    kCreationTime = 28,
    kVersion = 32,
    kRelease = 36,
    kSubrelease = 40,
    kNotice = 80,
  };
  static constexpr size_t kNoticeSize = 48;

  uint8_t bytes[kImageHeaderSize] = {};

  ImageHeader() = default;
  // All zero; a non-zero magic and type are stored, and the notice text.
  ImageHeader(uint32_t magic, uint32_t type);

  uint32_t word(size_t offset) const;
  void setWord(size_t offset, uint32_t value);
  uint32_t type() const { return word(kType); }
  uint32_t crc() const { return word(kCrc); }
  uint32_t length() const { return word(kLength); }

  bool hasValidMagic() const { return word(kMagic) == kImageMagic; }
  // 0 when this box takes the image, else 255; *text gets the one-line result
  // ("firmware 1f.3", "incompatible firmware id", ...).
  int checkCompatibility(std::string *text) const;
};

// The pre-check results.
enum PrecheckResult : int {
  PrecheckOk = 0,
  PrecheckBadFd = -9,
  PrecheckBusy = -7,       // a writer owns the update
  PrecheckShort = -10,     // fewer than 128 bytes
  PrecheckTruncated = -11, // shorter than the header says
  PrecheckBadMagic = -12,
};

// Checks the image in fd (read from its start; the offset is left after the
// header): refuses while a writer owns the update, else resets the update
// state and checks size and magic. Sizes are computed in 64 bits.
int precheckUpdateFile(int fd);

} // namespace vym::maint
