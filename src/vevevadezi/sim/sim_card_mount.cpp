// The memory card's mounts of the simulated mounter (sim_mounter.h).

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/sim/run_program.h"
#include "vevevadezi/sim/sim_fat_boot.h"
#include "vevevadezi/sim/sim_mounter.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

int SimMounter::mountFileSystem(const char *device, const char *dir, const char *type, bool readOnly,
                                const char *) {
  if (type == nullptr || strcmp(type, "vfat") != 0)
    return ENODEV;
  std::string source = platform::appPath(device);
  std::string target = platform::appPath(dir);
  // fusefat mounts a write-protected device read-write without complaint; the
  // kernel's vfat refuses such a mount, and so does this one.
  int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? ENXIO : errno;
  int deviceReadOnly = 0;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ioctl(fd, BLKROGET, &deviceReadOnly) != 0)
    deviceReadOnly = 0;
  // The kernel reads the boot sector first and refuses what it cannot take,
  // in either mode; fusefat would mount some of it.
  uint8_t boot[kFatBootSize];
  bool bootRead = pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
  close(fd);
  if (!bootRead || vfatBootFault(boot) != nullptr)
    return EINVAL;
  if (!readOnly && deviceReadOnly)
    return EROFS;
  // fusefat's writes of the FSINFO sector become the kernel's
  // (fusefat_fsinfo_shim.c); the sector is named by the device's identity.
  std::string preload = std::string("LD_PRELOAD=") + VYM_FUSEFAT_SHIM;
  std::string fsinfo = "VYM_SIM_FSINFO=";
  int64_t fsinfoAt = fatFsInfoOffset(boot);
  if (fsinfoAt > 0 && stat(source.c_str(), &st) == 0)
    fsinfo += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(fsinfoAt);
  const char *argv[] = {"env",  preload.c_str(),         fsinfo.c_str(), "fusefat",
                        "-o",   readOnly ? "ro" : "rw+", source.c_str(), target.c_str(),
                        nullptr};
  return runProgram(argv) == 0 ? 0 : EINVAL;
}

int SimMounter::unmountWith(const char *dir, int flags) {
  return umount2(platform::appPath(dir).c_str(), flags) == 0 ? 0 : errno;
}

} // namespace vym::sim
