#include "vevevadezi/vym/maint/update/image_header.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/text/byte_order.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/maint/update_state.h"

namespace vym::maint {

namespace {

constexpr const char *kNoticeText = "Vevevadezi update image";

std::string format(const char *fmt, uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0, uint32_t e = 0) {
  char text[kUpdateResultTextSize];
  snprintf(text, sizeof text, fmt, a, b, c, d, e);
  return text;
}

} // namespace

ImageHeader::ImageHeader(uint32_t magic, uint32_t type) {
  if (magic != 0)
    setWord(kMagic, magic);
  if (type != 0)
    setWord(kType, type);
  strncpy(reinterpret_cast<char *>(bytes + kNotice), kNoticeText, kNoticeSize - 1);
}

uint32_t ImageHeader::word(size_t offset) const {
  return text::getBe32(bytes + offset);
}

void ImageHeader::setWord(size_t offset, uint32_t value) {
  text::putBe32(bytes + offset, value);
}

int ImageHeader::checkCompatibility(std::string *text) const {
  const uint32_t product = config::productInfo().compat_id;
  const uint32_t level = config::firmwareInfo().compat_level;
  const uint32_t compatId = word(kCompatId);
  const bool idFits = (compatId & product) == product;
  std::string result;
  int code = UpdateErrIncompatible;
  if (!hasValidMagic()) {
    result = "incompatible";
  } else if (type() == kImageTypeFirmware) {
    if (!idFits) {
      fprintf(stderr, "invalid compat_id:%08x (product:%08x)\n", compatId, product);
      result = "incompatible firmware id";
    } else if (word(kCompatLevel) < level) {
      fprintf(stderr, "invalid compat_level:%d (firmware:%d)\n", static_cast<int>(word(kCompatLevel)),
              static_cast<int>(level));
      result = "incompatible firmware level";
    } else {
      result = format("firmware %x.%d", compatId, word(kCompatLevel));
      code = 0;
    }
  } else if (type() == kImageTypeSoftware) {
    if (!idFits) {
      result = "incompatible software/product id";
    } else if (word(kSoftwareId) != config::productInfo().software_id) {
      result = "incompatible software id";
    } else {
      result = format(text::getmuText("Software: %x.%d Version: %d.%d.%d"), compatId, word(kSoftwareId),
                      word(kVersion), word(kRelease), word(kSubrelease));
      code = 0;
    }
  } else if (type() == kImageTypeSerboard) {
    result = "serboard";
    code = 0;
  } else if (type() == kImageTypeFpga) {
    result = "fpga image info not supported";
    code = 0;
  } else {
    result = format("incompatible type:%d", type(), 0);
  }
  if (text != nullptr)
    *text = result;
  return code;
}

int precheckUpdateFile(int fd) {
  if (fd <= 0)
    return PrecheckBadFd;
  if (!resetUpdateState())
    return PrecheckBusy;
  struct stat st;
  ImageHeader header;
  if (lseek(fd, 0, SEEK_SET) != 0 || fstat(fd, &st) != 0 ||
      read(fd, header.bytes, kImageHeaderSize) != static_cast<ssize_t>(kImageHeaderSize))
    return PrecheckShort;
  if (static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(header.length()) + kImageHeaderSize)
    return PrecheckTruncated;
  if (!header.hasValidMagic())
    return PrecheckBadMagic;
  return PrecheckOk;
}

} // namespace vym::maint
