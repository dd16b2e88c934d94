#include "vevevadezi/sim/sim_mounter.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/loop.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

namespace {

int makeWritable(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type == FTW_D || type == FTW_DP || type == FTW_DNR)
    chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  ::remove(path);
  return 0;
}

int makeReadOnly(const char *path, const struct stat *st, int type, struct FTW *) {
  if (type != FTW_SL)
    chmod(path, st->st_mode & 07555);
  return 0;
}

// The host's loop device for the image: a free one, attached with the image's
// name and self-clearing. Its open descriptor, or -errno.
int attachHostLoop(int file, const char *name, std::string *device) {
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0)
    return -errno;
  int result = -EBUSY;
  // Another process may take the same free device between the two requests.
  for (int attempt = 0; attempt < 16 && result == -EBUSY; ++attempt) {
    int n = ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) {
      result = -errno;
      break;
    }
    std::string path = "/dev/loop" + std::to_string(n);
    int loop = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) {
      result = -errno;
      break;
    }
    if (ioctl(loop, LOOP_SET_FD, file) != 0) {
      result = -errno;
      close(loop);
      continue;
    }
    struct loop_info64 info;
    memset(&info, 0, sizeof info);
    strncpy(reinterpret_cast<char *>(info.lo_file_name), name, LO_NAME_SIZE - 1);
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(loop, LOOP_SET_STATUS64, &info) != 0) {
      result = -errno;
      ioctl(loop, LOOP_CLR_FD, 0);
      close(loop);
      break;
    }
    *device = path;
    result = loop;
  }
  close(control);
  return result;
}

const char *fsckProgram() {
  for (const char *p : {"/usr/sbin/fsck.cramfs", "/sbin/fsck.cramfs"})
    if (access(p, X_OK) == 0)
      return p;
  return "fsck.cramfs";
}

} // namespace

void removeTree(const std::string &path) {
  nftw(path.c_str(), makeWritable, 16, FTW_PHYS);
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool extractCramfs(const std::string &source, const std::string &dir) {
  std::string extract = "--extract=" + dir;
  const char *argv[] = {"fsck.cramfs", extract.c_str(), source.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, fsckProgram(), &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (rc == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  bool ok = rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok)
    removeTree(dir);
  return ok;
}

SimMounter::SimMounter(Loops loops, Mounts mounts) : loops_(loops), mounts_(mounts) {}

SimMounter::~SimMounter() {
  for (auto &m : mounted_) {
    if (m.second.bound)
      umount2(m.second.target.c_str(), MNT_DETACH);
    if (!m.second.extracted.empty())
      removeTree(m.second.extracted);
  }
  for (auto &l : attached_) {
    if (l.second.fd >= 0) {
      ioctl(l.second.fd, LOOP_CLR_FD, 0);
      close(l.second.fd);
    }
  }
}

int SimMounter::attachLoop(const char *loopDevice, const char *image) {
  std::lock_guard<std::mutex> guard(lock_);
  if (loopDevice == nullptr || image == nullptr)
    return EINVAL;
  if (attached_.count(loopDevice) != 0)
    return EBUSY;
  Loop loop;
  loop.image = platform::appPath(image);
  int file = open(loop.image.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return errno;
  if (loops_ != Loops::ImageFile) {
    int fd = attachHostLoop(file, image, &loop.hostDevice);
    // Without loop devices (no root), the image file stands in, unless a host
    // device was asked for.
    if (fd < 0 && (loops_ == Loops::Host || (fd != -EACCES && fd != -EPERM && fd != -ENOENT))) {
      close(file);
      return -fd;
    }
    loop.fd = fd >= 0 ? fd : -1;
  }
  close(file);
  attached_[loopDevice] = loop;
  return 0;
}

int SimMounter::detachLoop(const char *loopDevice) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = loopDevice != nullptr ? attached_.find(loopDevice) : attached_.end();
  if (it == attached_.end())
    return ENXIO;
  int rc = 0;
  if (it->second.fd >= 0) {
    if (ioctl(it->second.fd, LOOP_CLR_FD, 0) != 0)
      rc = errno;
    close(it->second.fd);
  }
  attached_.erase(it);
  return rc;
}

int SimMounter::mountReadOnly(const char *device, const char *dir, const char *type) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = device != nullptr ? attached_.find(device) : attached_.end();
  if (it == attached_.end())
    return ENOTBLK;
  if (type == nullptr || strcmp(type, "cramfs") != 0)
    return ENODEV;
  if (dir == nullptr || mounted_.count(dir) != 0)
    return EBUSY;
  Mount m;
  m.target = platform::appPath(dir);
  struct stat st;
  if (stat(m.target.c_str(), &st) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode))
    return ENOTDIR;
  std::string source = !it->second.hostDevice.empty() ? it->second.hostDevice : it->second.image;
  m.extracted = platform::appPath("/tmp") + "/.romfs-extract." + std::to_string(getpid()) + "." +
                std::to_string(extractCounter_++);
  if (!extractCramfs(source, m.extracted))
    return EINVAL; // what the kernel answers for a file system it cannot read
  bool bound = false;
  if (mounts_ != Mounts::Move) {
    bound = mount(m.extracted.c_str(), m.target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (bound && mount(nullptr, m.target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      int err = errno;
      umount2(m.target.c_str(), MNT_DETACH);
      removeTree(m.extracted);
      return err;
    }
    if (!bound && mounts_ == Mounts::Bind) {
      int err = errno;
      removeTree(m.extracted);
      return err;
    }
  }
  if (!bound) {
    // No bind mount here: the tree takes the place of the empty mount point.
    if (rename(m.extracted.c_str(), m.target.c_str()) != 0) {
      int err = errno;
      removeTree(m.extracted);
      return err == ENOTEMPTY || err == EEXIST ? EBUSY : err;
    }
    nftw(m.target.c_str(), makeReadOnly, 16, FTW_PHYS);
    m.extracted.clear();
  }
  m.bound = bound;
  mounted_[dir] = m;
  return 0;
}

int SimMounter::unmount(const char *dir) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = dir != nullptr ? mounted_.find(dir) : mounted_.end();
  if (it == mounted_.end())
    return EINVAL;
  Mount &m = it->second;
  if (m.bound) {
    if (umount2(m.target.c_str(), MNT_DETACH) != 0)
      return errno;
    removeTree(m.extracted);
  } else {
    // The moved tree goes and the empty mount point comes back.
    removeTree(m.target);
    mkdir(m.target.c_str(), 0755);
  }
  mounted_.erase(it);
  return 0;
}

std::string SimMounter::hostDevice(const char *loopDevice) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = loopDevice != nullptr ? attached_.find(loopDevice) : attached_.end();
  return it != attached_.end() ? it->second.hostDevice : std::string();
}

SimMounter &simMounter() {
  static SimMounter mounter(SimMounter::Loops::ImageFile, SimMounter::Mounts::Auto);
  return mounter;
}

} // namespace vym::sim
