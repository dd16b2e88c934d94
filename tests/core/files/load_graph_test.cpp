/*
 * Checks the 1-bit bitmap LoadGraph builds from load samples. It covers the header and row
 * padding, the CPU bars, memory lines and grid, and the shift by a start sample. It also reads a
 * written file back with netpbm, while le32, le16 and pixel read the rendered string directly.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/files/load_graph.h"
#include "vevevadezi/vym/core/runtime/load_history.h"

using namespace vym::files;
using namespace vym::runtime;

namespace {

// Reads a little-endian 32-bit value at byte offset at. The top byte is widened to uint32_t before
// the shift by 24, since an int promoted from uint8_t could overflow into its sign bit.
uint32_t le32(const std::string &s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint16_t le16(const std::string &s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// The pixel at column x, row y (0 = bottom) of a rendered 1-bit file.
bool pixel(const std::string &file, const LoadGraph &graph, int x, int y) {
  // Rows are stored bottom row first, right after the header, and padded to rowBytes. Bit 7 of
  // each byte is the leftmost of its eight pixels, so x = 9 reads bit 0x40 of byte 1.
  uint8_t byte = static_cast<uint8_t>(file[LoadGraph::kHeaderSize + y * graph.rowBytes() + x / 8]);
  return (byte & (0x80 >> (x % 8))) != 0;
}

TEST(LoadGraph, HeaderFieldsAndPaddedRows) {
  struct Size {
    int width, height, rowBytes;
  };
  // Rows pad to a multiple of four bytes: width 40 needs 5 bytes and rounds up to 8, while 768 and
  // 32 pixels fill 96 and 4 bytes exactly.
  for (Size s : {Size{768, 128, 96}, Size{32, 8, 4}, Size{40, 3, 8}}) {
    LoadGraph graph(s.width, s.height);
    std::vector<uint8_t> zero(s.width, 0);
    std::string file = graph.render(zero.data(), zero.data(), zero.data(), s.width, 0);
    ASSERT_EQ(graph.rowBytes(), s.rowBytes);
    uint32_t dataLen = static_cast<uint32_t>(s.rowBytes * s.height);
    // 118 is the 14-byte file header, the 40-byte info header and a 64-byte colour table of
    // sixteen 4-byte entries, which the checks at offsets 54 and 62 together span.
    ASSERT_EQ(file.size(), dataLen + 118);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(le32(file, 2), dataLen + 118);
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), 118u);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), static_cast<uint32_t>(s.width));
    EXPECT_EQ(le32(file, 22), static_cast<uint32_t>(s.height));
    EXPECT_EQ(le16(file, 26), 1);
    EXPECT_EQ(le16(file, 28), 1);
    EXPECT_EQ(le32(file, 30), 0u);
    EXPECT_EQ(le32(file, 34), 0u);
    EXPECT_EQ(le32(file, 38), 3780u);
    EXPECT_EQ(le32(file, 42), 3780u);
    EXPECT_EQ(le32(file, 46), 0u);
    EXPECT_EQ(le32(file, 50), 0u);
    // The two used palette entries are stored blue, green, red, reserved. The decode test below
    // therefore reads entry 1 back as the set colour and entry 0 as the clear one.
    const uint8_t colours[8] = {250, 8, 2, 0, 8, 255, 244, 0};
    EXPECT_EQ(memcmp(file.data() + 54, colours, 8), 0);
    // The rest of the colour table is defined: zero.
    EXPECT_EQ(file.substr(62, 56), std::string(56, '\0'));
  }
}

TEST(LoadGraph, DrawsBarsMemoryLinesAndGrid) {
  // Rows top down; '#' is a 1 bit. Columns: CPU 0..8 (8 = full), 9 "no data",
  // 10 above the height; memory lines at 12 (both on one row: they cancel),
  // 13 at the height (nothing), 14 row 0, 15 on a grid gap, 4 on the bar.
  const char *expected[8] = {
      "........#.......................", "####...#####....####....####....",
      "......###.......................", "####.#######....####....####....",
      "....#####.......................", "####.#######...#####....####....",
      "..#######.......................", ".########.....#.................",
  };
  uint8_t cpu[32] = {}, memUsed[32], memAvail[32];
  memset(memUsed, 255, sizeof(memUsed));
  memset(memAvail, 255, sizeof(memAvail));
  for (int x = 0; x <= 8; ++x)
    cpu[x] = static_cast<uint8_t>(x);
  cpu[9] = kNoLoadSample;
  cpu[10] = 9;
  memUsed[12] = 3, memUsed[13] = 8, memUsed[14] = 0;
  // A memory line flips the pixel it lands on: memAvail[4] = 2 clears row 2 of column 4's 4-pixel
  // bar, and two lines on one row flip it twice, as column 12 shows.
  memAvail[12] = 3, memAvail[15] = 2, memAvail[4] = 2;

  LoadGraph graph(32, 8);
  std::string file = graph.render(cpu, memUsed, memAvail, 32, 0);
  for (int y = 0; y < 8; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x)
      row += pixel(file, graph, x, y) ? '#' : '.';
    EXPECT_EQ(row, expected[7 - y]) << "row " << y;
  }

  // Drawing from start: the sample at start is the leftmost column.
  std::string shifted = graph.render(cpu, memUsed, memAvail, 32, 5);
  // Rows 2, 4 and 6 carry the grid and are left out here; every other pixel at column x must equal
  // the unshifted pixel at (x + 5) % 32.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 32; ++x)
      if (y != 2 && y != 4 && y != 6) {
        EXPECT_EQ(pixel(shifted, graph, x, y), pixel(file, graph, (x + 5) % 32, y)) << x << "," << y;
      }
}

// Reads the plain PPM that netpbm makes of a file: width, height, pixels.
bool decodeWithNetpbm(const std::string &path, int *w, int *h, std::vector<int> *rgb) {
  std::string command = "bmptopnm '" + path + "' 2>/dev/null | pnmtoplainpnm 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  char magic[3] = {};
  int maxval = 0;
  bool ok =
      fscanf(pipe, "%2s %d %d %d", magic, w, h, &maxval) == 4 && strcmp(magic, "P3") == 0 && maxval == 255;
  int v;
  while (ok && fscanf(pipe, "%d", &v) == 1)
    rgb->push_back(v);
  return pclose(pipe) == 0 && ok;
}

TEST(LoadGraph, TheWrittenFileDecodesWithAnIndependentReader) {
  if (system("command -v bmptopnm >/dev/null && command -v pnmtoplainpnm >/dev/null") != 0)
    GTEST_SKIP() << "netpbm is not installed (tools/install-deps installs it)";
  TempRoot root;
  root.makeDir("/tmp");
  uint8_t cpu[kLoadHistoryLength], memUsed[kLoadHistoryLength], memAvail[kLoadHistoryLength];
  for (int i = 0; i < kLoadHistoryLength; ++i) {
    cpu[i] = static_cast<uint8_t>(i % 129);
    memUsed[i] = 100;
    memAvail[i] = 255;
  }
  LoadGraph graph(kLoadHistoryLength, kLoadScale);
  ASSERT_EQ(graph.writeBitmap(cpu, memUsed, memAvail, kLoadHistoryLength, 0), 1);
  std::string path = root.host(LoadGraph::kFile);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0744u);

  int w = 0, h = 0;
  std::vector<int> rgb;
  ASSERT_TRUE(decodeWithNetpbm(path, &w, &h, &rgb));
  ASSERT_EQ(w, kLoadHistoryLength);
  ASSERT_EQ(h, kLoadScale);
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w * h * 3));
  // PPM rows go top down. Column x has a bar of cpu[x] pixels from the bottom.
  auto lit = [&](int x, int yFromBottom) {
    size_t at = static_cast<size_t>(((h - 1 - yFromBottom) * w + x) * 3);
    if (rgb[at] == 244 && rgb[at + 1] == 255 && rgb[at + 2] == 8)
      return 1;
    if (rgb[at] == 2 && rgb[at + 1] == 8 && rgb[at + 2] == 250)
      return 0;
    return -1;
  };
  for (int x : {0, 1, 64, 127, 128, 129, 500, 767}) {
    for (int y : {0, 1, 63, 127}) {
      // Rows 32, 64 and 96 carry the grid and row 100 the memory line, so they are skipped here.
      if (y == 32 || y == 64 || y == 96 || y == 100)
        continue;
      EXPECT_EQ(lit(x, y), y < cpu[x] ? 1 : 0) << x << "," << y;
    }
    // The line flips the bar. Column 500 holds 500 % 129 = 113, so the bar covers row 100 and the
    // pixel reads clear, while column 129 holds 0 and reads set.
    EXPECT_EQ(lit(x, 100), 100 < cpu[x] ? 0 : 1) << "the memory line of column " << x;
  }
}

} // namespace
