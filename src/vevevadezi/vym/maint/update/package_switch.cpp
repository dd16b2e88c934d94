#include "vevevadezi/vym/maint/update/package_switch.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/web_image_paths.h"
#include "vevevadezi/vym/maint/firmware_updater.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Removes a tree of the box's file system; a missing one is no failure.
void removeTree(const char *appliancePath) {
  nftw(platform::appPath(appliancePath).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Renames between appliance paths; a missing source is no failure.
bool move(const char *from, const char *to) {
  if (rename(platform::appPath(from).c_str(), platform::appPath(to).c_str()) == 0 || errno == ENOENT)
    return true;
  perror(to);
  return false;
}

// The staged web image becomes the one the next mount installs.
void installStagedWebImage() {
  move(kStagedWebImage, files::kPendingWebImageFile);
}

} // namespace

TarTarget packageTarget() {
  TarTarget target;
  target.stages = {{kApplicationPath, kStagedApplication}, {files::kPendingWebImageFile, kStagedWebImage}};
  // The writer's own: software.bin is the writer's to write (from the
  // package's header, renamed from the pending header file), the old
  // application's place is its to fill.
  target.reserved = {kSoftwareHeaderFile, kPendingHeaderFile, kReplacedApplication};
  return target;
}

void clearStaging() {
  removeTree(kStagedApplication);
  removeTree(kReplacedApplication);
  removeTree(kStagedWebImage);
}

// The window without any application lies between the first two renames:
// the kernels the box runs on cannot exchange two directories in one step.
// A start mends it (mendInterruptedInstall). A package without an
// application leaves none, as a package that replaces it must.
bool switchToPackage(files::AtomicFileWriter &header) {
  // The unpacked files reach the medium before they replace anything.
  sync();
  std::string app = platform::appPath(kApplicationPath);
  std::string staged = platform::appPath(kStagedApplication);
  std::string replaced = platform::appPath(kReplacedApplication);
  bool hadOld = rename(app.c_str(), replaced.c_str()) == 0;
  if (!hadOld && errno != ENOENT) {
    perror(kApplicationPath);
    return false;
  }
  bool placed = rename(staged.c_str(), app.c_str()) == 0;
  if ((placed || errno == ENOENT) && header.commit()) {
    removeTree(kReplacedApplication);
    installStagedWebImage();
    return true;
  }
  perror("software package");
  if (placed)
    rename(app.c_str(), staged.c_str());
  if (hadOld)
    rename(replaced.c_str(), app.c_str());
  return false;
}

void dropStagedPackage(files::AtomicFileWriter &header) {
  removeTree(kStagedApplication);
  removeTree(kStagedWebImage);
  header.discard();
}

void mendInterruptedInstall() {
  if (exists(platform::appPath(kPendingHeaderFile))) {
    // Not committed: the installed package stays. An application moved
    // aside goes back, after the new one (when it took its place) left it.
    if (exists(platform::appPath(kReplacedApplication))) {
      removeTree(kStagedApplication);
      if (move(kApplicationPath, kStagedApplication))
        move(kReplacedApplication, kApplicationPath);
    }
    removeTree(kStagedApplication);
    removeTree(kStagedWebImage);
    unlink(platform::appPath(kPendingHeaderFile).c_str());
    fputs("software package: an interrupted installation was undone\n", stderr);
  } else {
    // Committed, or never begun: only the last steps may be missing.
    removeTree(kReplacedApplication);
    removeTree(kStagedApplication);
    installStagedWebImage();
  }
  files::removeInterruptedWrites("/flash");
}

} // namespace vym::maint
