// The header fields and names of the tar unpacker (untar.h).
#include <string>

#include "vevevadezi/vym/maint/update/untar.h"

namespace vym::maint {

bool parseTarOctal(const uint8_t *field, size_t width, uint64_t *value) {
  size_t i = 0;
  while (i < width && field[i] == ' ')
    ++i;
  if (i == width || field[i] < '0' || field[i] > '7')
    return false;
  uint64_t v = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (UINT64_MAX >> 3))
      return false;
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  for (; i < width && field[i] != 0; ++i)
    if (field[i] != ' ')
      return false;
  *value = v;
  return true;
}

std::string mapTarName(const std::string &name) {
  if (name.empty() || name.find('\0') != std::string::npos)
    return "";
  // Components joined by single slashes, without "." and empty ones.
  std::string path;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos)
      end = name.size();
    std::string part = name.substr(at, end - at);
    at = end + 1;
    if (part == "..")
      return "";
    if (!part.empty() && part != ".")
      path += "/" + part;
  }
  if (path.empty())
    return "/";
  if (path == "/flash/vym.cramfs")
    return "/tmp/tmp.cramfs";
  if (path.compare(0, 10, "/flash/lib") == 0 && (path.size() == 10 || path[10] == '/'))
    return "/tmp/lib" + path.substr(10);
  return path;
}

} // namespace vym::maint
