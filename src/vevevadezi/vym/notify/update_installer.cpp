/*
 * Holds the installed update installer behind an atomic pointer; without one, a refusing installer
 * fails both calls.
 */
#include "vevevadezi/vym/notify/update_installer.h"

#include <atomic>
#include <unistd.h>

namespace vym::notify {

namespace {

class RefusingInstaller : public UpdateInstaller {
public:
  bool precheck(int) override { return false; }
  bool start(int fd) override {
    // The fd is closed here too, since start takes it whether or not a writer starts.
    close(fd);
    return false;
  }
};

RefusingInstaller refusing;
std::atomic<UpdateInstaller *> installedUpdater{nullptr};

} // namespace

UpdateInstaller &updateInstaller() {
  UpdateInstaller *i = installedUpdater.load();
  return i != nullptr ? *i : refusing;
}

void setUpdateInstaller(UpdateInstaller *installer) {
  installedUpdater.store(installer);
}

bool updateInstallerInstalled() {
  return installedUpdater.load() != nullptr;
}

} // namespace vym::notify
