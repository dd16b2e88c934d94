// A mounter that records what it is asked and fails where told.
#pragma once

#include <errno.h>
#include <string>

#include "vevevadezi/vym/platform/mounter.h"

struct FakeMounter : vym::platform::Mounter {
  int attachResult = 0, mountResult = 0;
  std::string calls;
  int attachLoop(const char *loop, const char *image) override {
    calls += std::string("attach ") + loop + " " + image + "; ";
    return attachResult;
  }
  int detachLoop(const char *loop) override {
    calls += std::string("detach ") + loop + "; ";
    return 0;
  }
  int mountReadOnly(const char *device, const char *dir, const char *type) override {
    calls += std::string("mount ") + device + " " + dir + " " + type + "; ";
    return mountResult;
  }
  int unmount(const char *dir) override {
    calls += std::string("unmount ") + dir + "; ";
    return 0;
  }
  // The memory card's requests are not the web image's.
  int mountFileSystem(const char *, const char *, const char *, bool, const char *) override {
    return ENODEV;
  }
  int unmountWith(const char *, int) override { return ENODEV; }
};
