// The load graph: the load history drawn as a two-colour bitmap file (BMP,
// one bit per pixel) that the device information page shows.
//
// Each column is one sample, the oldest leftmost: the CPU share as a bar from
// the bottom (a value of 0 draws nothing, the full scale a full column, the
// "no data" value nothing), the two memory shares as one inverted pixel each
// (nothing when at or above the height). Dashed grid lines mark a quarter,
// half and three quarters of the height.
//
// Rows are padded to whole 32-bit words as the format requires, and every
// byte of the file is defined. The file is replaced atomically, so a browser
// that loads it while another view redraws it gets one whole picture.
#pragma once

#include <stdint.h>
#include <string>

namespace vym::files {

class LoadGraph {
public:
  static constexpr const char *kFile = "/tmp/tmp.bmp";
  static constexpr int kHeaderSize = 118; // file, information header, colours

  LoadGraph(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes of one stored row (width bits rounded up to 32-bit words).
  int rowBytes() const { return (width_ + 31) / 32 * 4; }

  // The whole file: headers and the pixels of n samples of each ring, the
  // sample at start leftmost. A width above n repeats the rings.
  std::string render(const uint8_t *cpu, const uint8_t *memUsed, const uint8_t *memAvail, int n,
                     int start) const;
  // Renders and replaces path (an appliance path) with mode 0744. 1 written,
  // 0 when the file could not be replaced.
  int writeBitmap(const uint8_t *cpu, const uint8_t *memUsed, const uint8_t *memAvail, int n, int start,
                  const char *path = kFile) const;

private:
  void header(std::string &out) const;

  int width_;
  int height_;
};

// Draws the daemon's load history into LoadGraph::kFile at 768 x 128. 1
// written, 0 not.
int writeLoadGraph();

} // namespace vym::files
