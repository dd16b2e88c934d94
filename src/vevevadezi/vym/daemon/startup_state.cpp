#include "vevevadezi/vym/daemon/startup_state.h"

namespace vym::daemon {

StartupState &startupState() {
  static StartupState state;
  return state;
}

} // namespace vym::daemon
