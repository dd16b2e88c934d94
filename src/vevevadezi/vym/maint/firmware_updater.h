// "Image Writer": shows "DL" (locked, blinking) on the front display,
// verifies an update image again and writes it, a firmware
// image raw to the firmware partition (platform/firmware_partition.h), a
// software package unpacked onto the flash file system, then starts the
// orderly restart with the exit code that tells the start script what
// happened (2 firmware written, 1 software installed).
//
// The writer owns the update from its claim of the update state (0 -> 2):
// a second writer started at the same time ends at once. Every failure ends
// in state 1 (Error) with an error code, no exit code and no restart; the
// exit code is set only after the whole image was written.
#pragma once

#include <stdint.h>

#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/maint/update/image_header.h"

namespace vym::maint {

// The paths a software package replaces.
constexpr const char *kSoftwareHeaderFile = "/flash/software.bin";
constexpr const char *kApplicationPath = "/flash/application";
// Where a package's application is unpacked before it replaces the
// installed one, and where the installed one waits until it is removed.
constexpr const char *kStagedApplication = "/flash/.application.new";
constexpr const char *kReplacedApplication = "/flash/.application.old";
// A package's header file until it commits the package, and its web image
// until it may wait for the next mount (update/package_switch.h).
constexpr const char *kPendingHeaderFile = "/flash/.software.bin.new";
constexpr const char *kStagedWebImage = "/tmp/.tmp.cramfs.new";
// The work buffer: the image is read in pieces of this size.
constexpr int kImageBufferSize = 16384;
// The seconds from the end of the write to the stop.
constexpr int kUpdateRestartDelay = 3;

class FirmwareUpdater : public runtime::Task {
public:
  // Takes over fd (closed by the task in every case).
  FirmwareUpdater(int fd, bool restart);
  ~FirmwareUpdater() override;
  void run() override;

private:
  // Error code c and state s; the image file is closed.
  void finish(int s, int c);
  bool verify(uint64_t fileSize);
  bool writeFirmware(uint64_t fileSize);
  bool installSoftware();
  // A failed write: the error state, and the display given back.
  void failWrite();

  uint8_t *buffer = nullptr;
  ImageHeader header;
  int fd;
  bool restart;
};

// The start of the writer by the update page and the mail command: a new
// "Image Writer" with the image file and the restart, detached. Takes fd in
// every case; true when the task started.
bool startImageWriter(int fd);

// At start, before anything reads the application or mounts the web image:
// undoes a software installation that was cut off before its commit, ends
// one cut off after it, and removes the files that interrupted writes left
// in /flash.
void mendInterruptedInstall();

// The update page's call: precheckUpdateFile, and when it passes the writer
// starts. Takes fd in every case. The pre-check's result (0 when the writer
// started), or -1 when the task could not start.
int startUpdateFromFile(int fd);

} // namespace vym::maint
