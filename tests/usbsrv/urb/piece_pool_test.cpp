// The pool of piece buffers: full-size pieces come back for the next piece,
// the pool stays bounded, and other sizes go back to the allocator.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <vector>

#include "vevevadezi/vym/usbsrv/urb/piece_pool.h"
#include "vevevadezi/vym/usbsrv/urb/urb_engine.h"

using namespace vym::usbsrv;

namespace {

TEST(PiecePoolTest, FullPiecesAreKeptUpToTheLimit) {
  // Empty the pool first; other tests of the process may have left pieces.
  while (pieceBuffersKept() > 0)
    free(takePieceBuffer(kUrbPieceSize));
  std::vector<void *> pieces;
  for (int i = 0; i < kPiecePoolLimit + 3; ++i) {
    pieces.push_back(takePieceBuffer(kUrbPieceSize));
    ASSERT_NE(pieces.back(), nullptr);
  }
  void *odd = takePieceBuffer(512);
  givePieceBuffer(odd, 512);
  EXPECT_EQ(pieceBuffersKept(), 0) << "other sizes are not kept";
  for (void *p : pieces)
    givePieceBuffer(p, kUrbPieceSize);
  EXPECT_EQ(pieceBuffersKept(), kPiecePoolLimit);
  // The next piece is one of those given back, and its memory is usable whole.
  void *again = takePieceBuffer(kUrbPieceSize);
  bool known = false;
  for (void *p : pieces)
    known = known || p == again;
  EXPECT_TRUE(known);
  static_cast<unsigned char *>(again)[kUrbPieceSize - 1] = 1;
  givePieceBuffer(again, kUrbPieceSize);
  givePieceBuffer(nullptr, kUrbPieceSize);
  EXPECT_EQ(pieceBuffersKept(), kPiecePoolLimit);
}

} // namespace
