#include "vevevadezi/vym/maint/firmware_updater.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/core/text/crc32.h"
#include "vevevadezi/vym/maint/update/package_switch.h"
#include "vevevadezi/vym/maint/update/untar.h"
#include "vevevadezi/vym/maint/update_state.h"
#include "vevevadezi/vym/platform/firmware_partition.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

constexpr int kFirmwareExitCode = 2;
constexpr int kSoftwareExitCode = 1;

// Reads exactly n bytes at the current offset; false on a short read.
bool readAll(int fd, uint8_t *data, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, data, n);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    data += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

int percentOf(uint64_t done, uint64_t total) {
  return total > 0 ? static_cast<int>(done * 100 / total) : 100;
}

} // namespace

FirmwareUpdater::FirmwareUpdater(int fd, bool restart)
    : runtime::Task("Image Writer"), fd(fd), restart(restart) {}

FirmwareUpdater::~FirmwareUpdater() {
  if (fd >= 0)
    close(fd);
  fd = -1;
  free(buffer);
  markUpdateRestart();
}

void FirmwareUpdater::finish(int s, int c) {
  setUpdateErrorCode(c);
  if (fd >= 0)
    close(fd);
  fd = -1;
  setUpdateState(s);
}

bool FirmwareUpdater::verify(uint64_t fileSize) {
  if (!readAll(fd, header.bytes, kImageHeaderSize) || !header.hasValidMagic() ||
      fileSize < static_cast<uint64_t>(header.length()) + kImageHeaderSize) {
    finish(UpdateError, UpdateErrBadImage);
    return false;
  }
  uint32_t crc = 0;
  for (uint64_t left = header.length(); left > 0;) {
    size_t piece = left < kImageBufferSize ? static_cast<size_t>(left) : kImageBufferSize;
    if (!readAll(fd, buffer, piece)) {
      finish(UpdateError, UpdateErrBadImage);
      return false;
    }
    for (size_t i = 0; i < piece; ++i)
      crc = text::crc32Update(crc, buffer[i]);
    left -= piece;
  }
  if (crc != header.crc()) {
    finish(UpdateError, UpdateErrBadImage);
    return false;
  }
  std::string text;
  int result = header.checkCompatibility(&text);
  setUpdateResultText(text);
  if (result != 0) {
    finish(UpdateError, result);
    return false;
  }
  return true;
}

// Header and payload, raw, from the partition's start.
bool FirmwareUpdater::writeFirmware(uint64_t fileSize) {
  platform::FirmwarePartition &partition = platform::firmwarePartition();
  int out = partition.open();
  if (out < 0) {
    perror(platform::kFirmwarePartitionPath);
    return false;
  }
  bool ok = lseek(fd, 0, SEEK_SET) == 0;
  uint64_t total = static_cast<uint64_t>(header.length()) + kImageHeaderSize;
  for (uint64_t done = 0; ok && done < total;) {
    size_t piece = total - done < kImageBufferSize ? static_cast<size_t>(total - done) : kImageBufferSize;
    ok = readAll(fd, buffer, piece);
    for (size_t at = 0; ok && at < piece;) {
      ssize_t n = partition.write(out, buffer + at, piece - at);
      if (n < 0 && errno == EINTR)
        continue;
      ok = n > 0;
      if (ok)
        at += static_cast<size_t>(n);
    }
    if (!ok) {
      perror("firmware write");
      break;
    }
    done += piece;
    setUpdatePercentDone(percentOf(done, fileSize < total ? total : fileSize));
  }
  if (partition.close(out) != 0) {
    perror("firmware close");
    ok = false;
  }
  return ok;
}

// A software package replaces the installed one only as a whole. Every entry
// is checked before anything is written (a package cut short is refused);
// the application and the web image are staged and the header file written
// beside software.bin, and all are put in place only once the whole package
// is unpacked (update/package_switch.h). A refused package or a failed write
// leaves the installed application, its software.bin and the web image as
// they were (other entries are written in place).
bool FirmwareUpdater::installSoftware() {
  TarTarget target = packageTarget();
  if (lseek(fd, kImageHeaderSize, SEEK_SET) != static_cast<off_t>(kImageHeaderSize) ||
      checkTarStream(fd, header.length(), buffer, kImageBufferSize, target) != 1) {
    fputs("Image Writer: software package refused, the installed one stays\n", stderr);
    return false;
  }
  clearStaging();
  files::AtomicFileWriter copy;
  if (!copy.open(kSoftwareHeaderFile, 0644, kPendingHeaderFile)) {
    perror(kSoftwareHeaderFile);
    return false;
  }
  int percent = 0;
  bool ok = copy.write(header.bytes, kImageHeaderSize);
  if (!ok)
    perror(kPendingHeaderFile);
  ok = ok && lseek(fd, kImageHeaderSize, SEEK_SET) == static_cast<off_t>(kImageHeaderSize);
  if (ok) {
    // untarStream writes the percentage into a plain int; it is published
    // once the unpacking ends.
    ok = untarStream(fd, header.length(), buffer, kImageBufferSize, copy.fd(), &percent, target) == 1;
    setUpdatePercentDone(percent);
  }
  if (ok && switchToPackage(copy))
    return true;
  dropStagedPackage(copy);
  return false;
}

void FirmwareUpdater::failWrite() {
  finish(UpdateError, UpdateErrNotAccessible);
  runtime::displayPort().release('D', 'L');
}

void FirmwareUpdater::run() {
  setUpdateResultText("");
  if (!claimUpdate())
    return; // another writer owns the update
  struct stat st;
  if (fstat(fd, &st) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    finish(UpdateError, UpdateErrNotAccessible);
    return;
  }
  buffer = static_cast<uint8_t *>(malloc(kImageBufferSize));
  if (buffer == nullptr) {
    finish(UpdateError, UpdateErrNotAccessible);
    return;
  }
  setUpdateState(UpdateVerifying);
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (!verify(fileSize))
    return;
  // Only an accepted image holds the display: a refused one leaves it, and
  // the codes and supply alarms it shows, as they were.
  runtime::displayPort().show('D', 'L', runtime::kShowLockBlinking);
  setUpdateState(UpdateWorking);
  int exitCode = 0;
  if (header.type() == kImageTypeFirmware) {
    if (!writeFirmware(fileSize)) {
      failWrite();
      return;
    }
    exitCode = kFirmwareExitCode;
  } else if (header.type() == kImageTypeSoftware) {
    if (!installSoftware()) {
      failWrite();
      return;
    }
    exitCode = kSoftwareExitCode;
  }
  if (exitCode != 0)
    runtime::exitCode.store(exitCode);
  if (restart) {
    auto *stop = new runtime::ShutDownTask(kUpdateRestartDelay);
    if (stop->start(runtime::Task::kDefaultStack) < 0)
      delete stop;
  }
  finish(UpdateWaitingForRestart, UpdateErrNone);
}

bool startImageWriter(int fd) {
  if (fd < 0)
    return false;
  auto *writer = new FirmwareUpdater(fd, true);
  if (writer->start(runtime::Task::kDefaultStack) >= 0)
    return true;
  delete writer; // closes fd
  return false;
}

int startUpdateFromFile(int fd) {
  int result = precheckUpdateFile(fd);
  if (result != PrecheckOk) {
    if (fd >= 0)
      close(fd);
    return result;
  }
  return startImageWriter(fd) ? PrecheckOk : -1;
}

} // namespace vym::maint
