#include "vevevadezi/vym/core/startup/startup_state.h"

StartupState &startupState() {
  static StartupState state;
  return state;
}
