#include "vevevadezi/vym/core/files/web_image.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/file_utils.h"
#include "vevevadezi/vym/core/files/web_image_paths.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::files {

namespace {

// Mount and unmount come from start-up and the orderly stop; the lock keeps
// the counter and the name of the last device consistent all the same.
std::mutex imageLock;
int loopCounter = 0;
std::string lastLoop;
std::atomic<uint64_t> generation{0};
// The generation of the image mounted now (0: none) and its mount point's
// device; the device is stored first, so a reader that sees the generation
// sees its device.
std::atomic<uint64_t> mountedGeneration{0};
std::atomic<uint64_t> mountedDevice{0};

const char *const kLiveImage = "/flash/live.cramfs";

// Copies the pending image over the installed one in place, for a flash too
// full to hold both. An interruption leaves a broken installed image, but the
// pending one stays and is installed again at the next mount.
bool copyInPlace(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char block[4096];
  while (ok) {
    ssize_t r = read(in, block, sizeof block);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < r;) {
      ssize_t w = write(out, block + done, static_cast<size_t>(r - done));
      if (w < 0 && errno == EINTR)
        continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  ok = ok && fsync(out) == 0;
  if (out >= 0 && close(out) != 0)
    ok = false;
  close(in);
  return ok;
}

} // namespace

int installPendingWebImage() {
  std::string pending = platform::appPath(kPendingWebImageFile);
  struct stat st;
  if (stat(pending.c_str(), &st) != 0 || st.st_size == 0)
    return 0;
  unlink(platform::appPath(kLiveImage).c_str());
  bool installed = copyFile(kPendingWebImageFile, kWebImageFile, nullptr) != 0;
  if (!installed && (errno == ENOSPC || errno == EDQUOT))
    installed = copyInPlace(pending, platform::appPath(kWebImageFile));
  if (!installed) {
    perror(kWebImageFile);
    return -1;
  }
  unlink(pending.c_str());
  return 1;
}

int mountImage() {
  std::lock_guard<std::mutex> guard(imageLock);
  installPendingWebImage();
  lastLoop = "/dev/loop" + std::to_string(loopCounter++);
  platform::Mounter &m = platform::mounter();
  int rc = m.attachLoop(lastLoop.c_str(), kWebImageFile);
  if (rc != 0) {
    errno = rc;
    perror(lastLoop.c_str());
    return 0;
  }
  mountedGeneration.store(0);
  rc = m.mountReadOnly(lastLoop.c_str(), kWebImageMountPoint, "cramfs");
  uint64_t mounted = ++generation;
  if (rc != 0) {
    errno = rc;
    perror(kWebImageMountPoint);
    m.detachLoop(lastLoop.c_str());
    return 0;
  }
  struct stat st;
  if (stat(platform::appPath(kWebImageMountPoint).c_str(), &st) == 0) {
    mountedDevice.store(static_cast<uint64_t>(st.st_dev));
    mountedGeneration.store(mounted);
  }
  return 1;
}

void unmountImage() {
  std::lock_guard<std::mutex> guard(imageLock);
  platform::Mounter &m = platform::mounter();
  // Nothing read from here on is taken for the image's.
  mountedGeneration.store(0);
  m.unmount(kWebImageMountPoint);
  generation++;
  if (!lastLoop.empty())
    m.detachLoop(lastLoop.c_str());
  installPendingWebImage();
}

uint64_t webImageGeneration() {
  return generation.load();
}

uint64_t mountedWebImage(uint64_t *device) {
  uint64_t mounted = mountedGeneration.load();
  if (device != nullptr)
    *device = mountedDevice.load();
  return mounted;
}

std::string webImageLoopDevice() {
  std::lock_guard<std::mutex> guard(imageLock);
  return lastLoop;
}

void resetWebImageForTesting() {
  std::lock_guard<std::mutex> guard(imageLock);
  loopCounter = 0;
  lastLoop.clear();
  mountedGeneration.store(0);
}

} // namespace vym::files
