/*
 * Builds a one-bit-per-pixel BMP image in memory from three sample rings and writes it with
 * replaceFileAtomically. header writes the 14-byte file header, the 40-byte information header and
 * a 64-byte colour table. render then zeroes the pixel rows, draws the grid and each sample's
 * column into them. writeLoadGraph takes a snapshot of the runtime load history and passes it
 * through that path at the history's length and scale.
 */
#include "vevevadezi/vym/core/files/load_graph.h"

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/runtime/load_history.h"

namespace vym::files {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kColourTableSize = 64;
constexpr uint32_t kPixelsPerMetre = 3780;
constexpr uint8_t kGridByte = 0xF0; // dashes of four pixels
// Blue, green, red, zero: the colour of 0 bits, then of 1 bits.
constexpr uint8_t kColours[8] = {250, 8, 2, 0, 8, 255, 244, 0};
static_assert(kFileHeaderSize + kInfoHeaderSize + kColourTableSize == LoadGraph::kHeaderSize,
              "the pixels start behind the three headers");

void put16(std::string &out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string &out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

} // namespace

LoadGraph::LoadGraph(int width, int height)
    : width_(width > 0 ? width : 1), height_(height > 0 ? height : 1) {}

void LoadGraph::header(std::string &out) const {
  // Example at 768 x 128: rowBytes is 96, so the data is 12288 bytes and the file 12406.
  uint32_t dataLen = static_cast<uint32_t>(rowBytes()) * static_cast<uint32_t>(height_);
  out += "BM";
  put32(out, dataLen + kHeaderSize);
  put32(out, 0);
  put32(out, kHeaderSize);
  put32(out, kInfoHeaderSize);
  put32(out, static_cast<uint32_t>(width_));
  // A positive height makes the rows bottom-up, so row 0 is the bottom line and bars grow upward
  // from it.
  put32(out, static_cast<uint32_t>(height_));
  put16(out, 1); // planes
  put16(out, 1); // bits per pixel
  put32(out, 0); // no compression
  put32(out, 0); // image size (may be 0 without compression)
  put32(out, kPixelsPerMetre);
  put32(out, kPixelsPerMetre);
  put32(out, 0); // colours used
  put32(out, 0); // important colours
  out.append(reinterpret_cast<const char *>(kColours), sizeof(kColours));
  out.append(kColourTableSize - sizeof(kColours), '\0');
}

std::string LoadGraph::render(const uint8_t *cpu, const uint8_t *memUsed, const uint8_t *memAvail, int n,
                              int start) const {
  std::string out;
  header(out);
  size_t base = out.size();
  int stride = rowBytes();
  out.append(static_cast<size_t>(stride) * height_, '\0');
  auto row = [&](int y) { return &out[base + static_cast<size_t>(y) * stride]; };
  // The grid byte repeats across every byte of the row that holds pixels; the padding bytes stay
  // zero.
  for (int y : {height_ / 4, height_ / 2, 3 * height_ / 4})
    for (int b = 0; b < (width_ + 7) / 8; ++b)
      row(y)[b] = static_cast<char>(kGridByte);
  if (n <= 0)
    return out;
  for (int x = 0; x < width_; ++x) {
    // The double modulo keeps a negative start in range. For example, start -1 with n 768 gives
    // 767, and x wraps around once past n.
    int p = ((start % n + n) % n + x) % n;
    // Pixels are packed with the leftmost column in the byte's top bit.
    char bit = static_cast<char>(0x80 >> (x % 8));
    // Values above the height, such as a no-data marker, draw no bar.
    int bar = cpu[p] <= height_ ? cpu[p] : 0;
    for (int y = 0; y < bar; ++y)
      row(y)[x / 8] |= bit;
    // XOR makes each memory pixel show in the contrasting colour, both over a bar and over a grid
    // dash.
    for (int y : {static_cast<int>(memUsed[p]), static_cast<int>(memAvail[p])})
      if (y < height_)
        row(y)[x / 8] ^= bit;
  }
  return out;
}

int LoadGraph::writeBitmap(const uint8_t *cpu, const uint8_t *memUsed, const uint8_t *memAvail, int n,
                           int start, const char *path) const {
  return replaceFileAtomically(path, render(cpu, memUsed, memAvail, n, start), 0744);
}

int writeLoadGraph() {
  runtime::LoadRings rings = runtime::loadHistory().snapshot();
  LoadGraph graph(runtime::kLoadHistoryLength, runtime::kLoadScale);
  return graph.writeBitmap(rings.cpu, rings.memUsed, rings.memAvail, runtime::kLoadHistoryLength,
                           rings.index);
}

} // namespace vym::files
