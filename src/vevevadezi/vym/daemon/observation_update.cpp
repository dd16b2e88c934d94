#include "vevevadezi/vym/daemon/observation_update.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "vevevadezi/vym/daemon/observation_commands.h"
#include "vevevadezi/vym/maint/firmware_updater.h"
#include "vevevadezi/vym/maint/update_state.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::daemon {

std::string simUpdateFileCommand(const std::string &args) {
  if (args.compare(0, 5, "/tmp/") != 0 || args.find("..") != std::string::npos)
    return "error: update-file takes a path below /tmp/";
  int fd = open(platform::appPath(args).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "error: cannot open " + args;
  return "result=" + std::to_string(maint::startUpdateFromFile(fd));
}

std::string simUpdateStateCommand(const std::string &args) {
  if (!args.empty())
    return "error: update-state takes no arguments";
  char text[64];
  maint::updateStateText(text, sizeof text);
  std::string result = maint::updateResultText();
  return "state=" + std::to_string(maint::updateState()) +
         " error=" + std::to_string(maint::updateErrorCode()) +
         " percent=" + std::to_string(maint::updatePercentDone()) +
         " text=" + simEscapeText(text, strlen(text)) +
         " result=" + simEscapeText(result.data(), result.size());
}

} // namespace vym::daemon
