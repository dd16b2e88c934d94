// The mount seam: loop devices, the web image and the memory card.
//
// The web content image is attached to a loop device and mounted read-only.
// On the appliance LinuxMounter does that with the kernel's loop and mount
// requests. A host kernel has no cramfs, so the simulated box installs the
// simulated mounter of src/vevevadezi/sim/ (sim_mounter.h) instead. The code
// above the seam (web_image.h) is the same for both.
//
// Paths are appliance paths. Results are 0 or an errno value.
#pragma once

namespace vym::platform {

class Mounter {
public:
  virtual ~Mounter() = default;

  // Attaches the image file (opened read-only) to the loop device node, with
  // offset 0 and the image path as the device's file name; when the status
  // request fails the device is detached again.
  virtual int attachLoop(const char *loopDevice, const char *image) = 0;
  virtual int detachLoop(const char *loopDevice) = 0;
  // Mounts the device read-only on dir as a file system of the given type.
  virtual int mountReadOnly(const char *device, const char *dir, const char *type) = 0;
  // Unmounts dir. Files still in use (a mapped message catalogue) do not keep
  // it: the mount is detached at once and goes when its last user does.
  virtual int unmount(const char *dir) = 0;

  // The memory card: mounts device on dir as a file system of type, read-only
  // or read-write, with the file system's options in data (mount(2)).
  virtual int mountFileSystem(const char *device, const char *dir, const char *type, bool readOnly,
                              const char *data) = 0;
  // Unmounts dir with umount2's flags (MNT_FORCE, MNT_DETACH).
  virtual int unmountWith(const char *dir, int flags) = 0;
};

// The kernel's loop devices and mounts.
class LinuxMounter : public Mounter {
public:
  int attachLoop(const char *loopDevice, const char *image) override;
  int detachLoop(const char *loopDevice) override;
  int mountReadOnly(const char *device, const char *dir, const char *type) override;
  int unmount(const char *dir) override;
  int mountFileSystem(const char *device, const char *dir, const char *type, bool readOnly,
                      const char *data) override;
  int unmountWith(const char *dir, int flags) override;
};

// The mounter the daemon uses: LinuxMounter unless start-up installed another
// (before any thread runs). setMounter(nullptr) returns to LinuxMounter.
Mounter &mounter();
void setMounter(Mounter *m);

} // namespace vym::platform
