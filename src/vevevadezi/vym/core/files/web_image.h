// The web content image: "/flash/vym.cramfs", attached to a loop device and
// mounted read-only on "/romfs" (through the mount seam, mounter.h).
//
// A new image arrives as "/tmp/tmp.cramfs" and is installed by the next mount
// or unmount: copied over the installed image atomically (a temporary file,
// fsync, rename), so that an interrupted copy never leaves the box without an
// image; the new image is deleted only once it is in place.
#pragma once

#include <stdint.h>
#include <string>

// Installs a pending image, takes the next loop device ("/dev/loop" and a
// counter that grows at every attempt), attaches the image and mounts it.
// 1 when "/romfs" is mounted; 0 otherwise, with nothing left attached.
namespace vym::files {

int mountImage();
// Unmounts "/romfs", detaches the last loop device, installs a pending image.
void unmountImage();

// Installs "/tmp/tmp.cramfs" when it exists and is not empty. 1 installed,
// 0 nothing pending, -1 failed (the pending image is kept for the next try).
int installPendingWebImage();

// Grows at every mount and unmount: what was read from the image before
// may differ now.
uint64_t webImageGeneration();

// While the image is mounted: its generation (never 0) and the device of the
// mount point, which every file inside the image shares; 0 while it is not.
uint64_t mountedWebImage(uint64_t *device);

// The loop device of the last mount attempt ("" before the first).
std::string webImageLoopDevice();
// Tests: the counter starts again at 0.
void resetWebImageForTesting();

} // namespace vym::files
