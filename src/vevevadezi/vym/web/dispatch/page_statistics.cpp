#include "vevevadezi/vym/web/dispatch/page_statistics.h"

#include <mutex>

namespace vym::web {

namespace {

std::mutex statisticsLock;
PageStatistics statistics;

} // namespace

void notePageExpanded(int pageIndex, int size, int limit) {
  std::lock_guard<std::mutex> guard(statisticsLock);
  if (size > statistics.maxSize || statistics.maxSizePage < 0) {
    statistics.maxSize = size;
    statistics.maxSizeLimit = limit;
    statistics.maxSizePage = pageIndex;
  }
  int left = limit - size;
  if (statistics.minLeft < 0 || left < statistics.minLeft) {
    statistics.minLeft = left < 0 ? 0 : left;
    statistics.minLeftLimit = limit;
    statistics.minLeftPage = pageIndex;
  }
}

PageStatistics pageStatistics() {
  std::lock_guard<std::mutex> guard(statisticsLock);
  return statistics;
}

void resetPageStatistics() {
  std::lock_guard<std::mutex> guard(statisticsLock);
  statistics = PageStatistics{};
}

} // namespace vym::web
