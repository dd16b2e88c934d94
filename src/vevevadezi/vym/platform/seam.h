// How a platform seam is held: the Linux implementation, and the one in use.
//
// Every seam (mounts, GPIO driver, PHY registers, VLAN devices, usbfs) is an
// interface with its Linux implementation beside it. The daemon's wiring may
// replace the implementation once, before any thread uses the seam (the
// simulated box does), and tests replace it around a case; null returns to the
// Linux one. Reads are lock-free.
#pragma once

#include <atomic>

namespace vym::platform {

template <typename Interface>
class Seam {
public:
  // Constant-initialised, so a seam is usable before any constructor runs.
  constexpr explicit Seam(Interface &linuxImpl) : linux_(linuxImpl), current_(&linuxImpl) {}
  Seam(const Seam &) = delete;
  Seam &operator=(const Seam &) = delete;

  Interface &get() const { return *current_.load(std::memory_order_acquire); }
  void install(Interface *replacement) {
    current_.store(replacement != nullptr ? replacement : &linux_, std::memory_order_release);
  }
  Interface &linuxImplementation() const { return linux_; }

private:
  Interface &linux_;
  std::atomic<Interface *> current_;
};

} // namespace vym::platform
