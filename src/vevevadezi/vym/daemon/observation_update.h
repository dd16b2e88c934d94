// Control-channel commands of the simulated box for the update road, as the
// maintenance page uses it:
//
//   update-file PATH   starts the update from the image file at the appliance
//                      path PATH (below "/tmp/"), as an upload does:
//                      "result=<pre-check result>" (0: the writer started)
//   update-state       "state=<n> error=<n> percent=<n> text=<state text>
//                      result=<result text>" (texts escaped as the other
//                      observation commands do)
#pragma once

#include <string>

namespace vym::daemon {

std::string simUpdateFileCommand(const std::string &args);
std::string simUpdateStateCommand(const std::string &args);

} // namespace vym::daemon
