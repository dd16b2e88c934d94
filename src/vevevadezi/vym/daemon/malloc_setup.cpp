#include "vevevadezi/vym/daemon/malloc_setup.h"

#include <malloc.h>

namespace vym::daemon {

bool limitMallocArenas() {
  return mallopt(M_ARENA_MAX, kMallocArenas) == 1;
}

} // namespace vym::daemon
