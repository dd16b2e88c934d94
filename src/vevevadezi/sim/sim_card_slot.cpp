#include "vevevadezi/sim/sim_card_slot.h"

#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/sim/control_channel.h"
#include "vevevadezi/sim/run_program.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::sim {

const char *const kCardAtStartVariable = "VYM_SIM_CARD";

namespace {

const char kCardDir[] = "/sys/block/mmcblk0/device";
const char kPartitions[] = "/proc/partitions";
const char *const kDevices[] = {"/dev/mmcblk0", "/dev/mmcblk0p1"};

std::mutex slotLock;
std::string loopDevice; // the host's read-only loop device of a protected card

bool writeText(const char *appliancePath, const std::string &text) {
  std::string path = platform::appPath(appliancePath);
  std::string temp = path + ".new";
  FILE *f = fopen(temp.c_str(), "w");
  if (f == nullptr)
    return false;
  bool ok = fputs(text.c_str(), f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(temp.c_str(), path.c_str()) == 0;
}

void makeDirs(const std::string &appliancePath) {
  for (size_t at = appliancePath.find('/', 1); at != std::string::npos; at = appliancePath.find('/', at + 1))
    mkdir(platform::appPath(appliancePath.substr(0, at)).c_str(), 0755);
  mkdir(platform::appPath(appliancePath).c_str(), 0755);
}

std::string attachReadOnlyLoop(const std::string &image) {
  const char *argv[] = {"losetup", "--read-only", "--find", "--show", image.c_str(), nullptr};
  std::string out;
  if (runProgramOutput(argv, &out) != 0)
    return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

void detachLoop() {
  if (loopDevice.empty())
    return;
  // Detached once its last user (a mount) lets it go.
  const char *argv[] = {"losetup", "--detach", loopDevice.c_str(), nullptr};
  runProgram(argv);
  loopDevice.clear();
}

// "<image> [ro]": the card-insert command's words, and the card in the slot
// at start.
std::string insertCardFromWords(const std::string &args) {
  std::vector<std::string> words = simCommandWords(args);
  if (words.empty() || words.size() > 2 || (words.size() == 2 && words[1] != "ro"))
    return "usage: card-insert <image> [ro]";
  return insertSimCard(words[0], words.size() == 2);
}

std::string cardInsertCommand(const std::string &args) {
  std::string error = insertCardFromWords(args);
  return error.empty() ? "ok" : error;
}

std::string cardRemoveCommand(const std::string &) {
  std::string error = removeSimCard();
  return error.empty() ? "ok" : error;
}

} // namespace

std::string insertSimCard(const std::string &image, bool writeProtected) {
  std::lock_guard<std::mutex> hold(slotLock);
  struct stat st;
  if (image.empty() || image[0] != '/' || stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return "no image " + image;
  if (stat(platform::appPath(kCardDir).c_str(), &st) == 0)
    return "a card is in the slot";
  std::string device = image;
  if (writeProtected) {
    loopDevice = attachReadOnlyLoop(image);
    if (loopDevice.empty())
      return "no read-only loop device";
    device = loopDevice;
  }
  makeDirs("/dev");
  makeDirs("/proc");
  for (const char *node : kDevices) {
    unlink(platform::appPath(node).c_str());
    if (symlink(device.c_str(), platform::appPath(node).c_str()) != 0)
      return "cannot make the device node";
  }
  long kib = static_cast<long>(st.st_size / 1024);
  char partitions[256];
  snprintf(partitions, sizeof partitions,
           "major minor  #blocks  name\n\n 179        0 %10ld mmcblk0\n 179        1 %10ld mmcblk0p1\n", kib,
           kib);
  // The directory last: a scan that finds it finds everything else.
  bool ok = writeText(kPartitions, partitions);
  makeDirs(std::string(kCardDir) + ".new");
  ok = writeText("/sys/block/mmcblk0/device.new/cid", "03534453553032478012345678009a00\n") && ok;
  ok = writeText("/sys/block/mmcblk0/device.new/name", "SU02G\n") && ok;
  ok = ok && rename(platform::appPath("/sys/block/mmcblk0/device.new").c_str(),
                    platform::appPath(kCardDir).c_str()) == 0;
  return ok ? "" : "cannot write the card's sysfs files";
}

std::string removeSimCard() {
  std::lock_guard<std::mutex> hold(slotLock);
  std::string dir = platform::appPath(kCardDir);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return "no card in the slot";
  unlink((dir + "/cid").c_str());
  unlink((dir + "/name").c_str());
  rmdir(dir.c_str());
  writeText(kPartitions, "major minor  #blocks  name\n\n");
  for (const char *node : kDevices)
    unlink(platform::appPath(node).c_str());
  detachLoop();
  return "";
}

bool installSimulatedCardSlot() {
  // A card already in the slot when the box starts ("<image> ro" for a
  // write-protected one).
  const char *card = getenv(kCardAtStartVariable);
  if (card != nullptr && *card != '\0') {
    std::string error = insertCardFromWords(card);
    if (!error.empty())
      fprintf(stderr, "%s: %s\n", kCardAtStartVariable, error.c_str());
  }
  bool ok = registerSimCommand("card-insert", cardInsertCommand);
  return registerSimCommand("card-remove", cardRemoveCommand) && ok;
}

} // namespace vym::sim
