// The hand-over of an update image that arrived by mail: its pre-check and
// the start of the task that writes it. The maintenance side implements it
// and start-up installs it; until then every image is refused.
#pragma once

namespace vym::notify {

class UpdateInstaller {
public:
  virtual ~UpdateInstaller() = default;
  // Whether the image in fd (at any offset) passes the pre-check.
  virtual bool precheck(int fd) = 0;
  // Starts writing the image with a restart afterwards; takes fd in every
  // case. True when the writer started.
  virtual bool start(int fd) = 0;
};

// The installer in use; never null.
UpdateInstaller &updateInstaller();
void setUpdateInstaller(UpdateInstaller *installer);
bool updateInstallerInstalled();

} // namespace vym::notify
