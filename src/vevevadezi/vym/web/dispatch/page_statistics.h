// Process-wide figures of the expanded template pages, shown on the device
// statistics page: the largest page with the room its block offered, and the
// smallest room any page left in its block, each with the page concerned.
// They show whether the output margin of the product fits its pages.
#pragma once

namespace vym::web {

struct PageStatistics {
  int maxSize = 0;      // the largest output of a page
  int maxSizeLimit = 0; // the room that page had
  int maxSizePage = -1; // its page index; -1 before any page
  int minLeft = -1;     // the least room left after a page; -1 before any page
  int minLeftLimit = 0; // the room that page had
  int minLeftPage = -1; // its page index
};

// A page expanded into `size` of `limit` bytes.
void notePageExpanded(int pageIndex, int size, int limit);
PageStatistics pageStatistics();
void resetPageStatistics();

} // namespace vym::web
