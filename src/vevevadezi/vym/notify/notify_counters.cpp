/*
 * Index 0 counts mailto_1, index 1 mailto_2; both start at zero.
 */
#include "vevevadezi/vym/notify/notify_counters.h"

namespace vym::notify {

std::atomic<uint32_t> mailsDelivered[2] = {{0}, {0}};
std::atomic<uint32_t> mailsFailed[2] = {{0}, {0}};

} // namespace vym::notify
