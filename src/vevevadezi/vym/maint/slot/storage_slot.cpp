#include "vevevadezi/vym/maint/storage_slot.h"

#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/maint/slot/fat_label.h"
#include "vevevadezi/vym/notify/notify_events.h"
#include "vevevadezi/vym/notify/relay_output.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::maint {

namespace {

const char kPartitions[] = "/proc/partitions";
const char kLabelSuffix[] = "_SD";
constexpr size_t kMaxDevicePath = 15;

bool displayCodesWanted(const runtime::DisplayPort &front) {
  params::ParamTable *table = params::paramTable();
  const params::Param *dispSdc = table != nullptr ? table->find("disp_sdc") : nullptr;
  return dispSdc != nullptr && dispSdc->isOn() && front.exists();
}

// E2 unusable, E3 write-protected, E4 no card: the code of the new state is
// added blinking, the others removed.
void showOnDisplay(int s) {
  runtime::DisplayPort &front = runtime::displayPort();
  if (!displayCodesWanted(front))
    return;
  const int shown[] = {'4', '2', '3', 0};
  for (char code : {'2', '3', '4'})
    front.show('E', code, code == shown[s] ? runtime::kShowAddBlinking : runtime::kShowRemove);
}

// The relay event of a state: a ready card, no card, or one that cannot be
// written (unusable or write-protected).
uint32_t relayEvent(int s) {
  return s == files::SlotReady    ? notify::kRelaySdIn
         : s == files::SlotNoCard ? notify::kRelaySdOut
                                  : notify::kRelaySdError;
}

// The lines of the partition list that name device: 0 to 2 (counting stops
// above 2), -1 when the list cannot be read.
int partitionLines(const std::string &device) {
  FILE *f = fopen(platform::appPath(kPartitions).c_str(), "re");
  if (f == nullptr)
    return -1;
  char line[256];
  int count = 0;
  while (count <= 2 && fgets(line, sizeof line, f) != nullptr)
    if (!device.empty() && strstr(line, device.c_str()) != nullptr)
      ++count;
  fclose(f);
  return count;
}

} // namespace

StorageSlot::StorageSlot(const char *mountPoint) : mountPoint_(mountPoint) {}

void StorageSlot::report(int previous, int s) {
  static const uint32_t kEvents[] = {notify::kEventNoCard, notify::kEventCardUnusable,
                                     notify::kEventCardReadOnly, notify::kEventCardIn};
  uint32_t event =
      s == files::SlotNoCard && previous != files::SlotNoCard ? notify::kEventCardOut : kEvents[s];
  SlotDevice d = device();
  std::string cardLabel = label();
  fprintf(stderr, "SND: slot state %d event 0x%x label \"%s\"\n", s, static_cast<unsigned>(event),
          cardLabel.c_str());
  notify::NotifyTexts texts;
  texts.manufacturer = d.manufacturer.c_str();
  texts.product = d.product.c_str();
  texts.serial = cardLabel.c_str();
  if (notify::notifyQueue(event, 0, texts))
    notify::postNotifyEvent(event);
  showOnDisplay(s);
  notify::handleRelayEvent(relayEvent(s));
}

int StorageSlot::setState(int s) {
  if (s < files::SlotNoCard || s > files::SlotReady)
    return 0;
  int previous = state_.exchange(s);
  files::publishStorageSlotState(s);
  // Only a change is reported: a card that stays unusable, or an unmount
  // tried again on every pass, never floods mails, traps and the relay.
  if (previous != s)
    report(previous, s);
  return s;
}

void StorageSlot::reportState() {
  report(files::SlotNoCard, state_.load());
}

int StorageSlot::unmount() {
  // The state goes first, so nothing writes to the card any more.
  setState(files::SlotNoCard);
  if (mounted()) {
    platform::Mounter &m = platform::mounter();
    // A file held open keeps a forced unmount from working; the detached one
    // takes the card out of the tree at once and lets go when the file closes.
    if (m.unmountWith(mountPoint_.c_str(), MNT_FORCE) != 0 &&
        m.unmountWith(mountPoint_.c_str(), MNT_DETACH) != 0)
      return 0;
  }
  std::lock_guard<std::mutex> hold(lock_);
  device_ = SlotDevice();
  label_.clear();
  mounted_ = false;
  return 1;
}

int StorageSlot::mount(const char *partition) {
  std::string path = "/dev/" + device().device + (partition != nullptr ? partition : "");
  int s = files::SlotUnusable;
  if (path.size() <= kMaxDevicePath) {
    platform::Mounter &m = platform::mounter();
    if (m.mountFileSystem(path.c_str(), mountPoint_.c_str(), "vfat", false, "utf8=1") == 0)
      s = files::SlotReady;
    else if (m.mountFileSystem(path.c_str(), mountPoint_.c_str(), "vfat", true, "utf8=1") == 0)
      s = files::SlotReadOnly;
  }
  bool isMounted = s != files::SlotUnusable;
  {
    std::lock_guard<std::mutex> hold(lock_);
    mounted_ = isMounted;
  }
  if (isMounted)
    setLabel(std::string(config::productInfo().default_name) + kLabelSuffix);
  setState(s);
  return isMounted ? 1 : 0;
}

int StorageSlot::attach(const SlotDevice &candidate) {
  if (attached() || candidate.kind != SlotSdCard)
    return 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    device_ = candidate;
    device_.identity.clear();
  }
  if (!mount(candidate.partition.c_str()) && !mount(""))
    return 0;
  std::lock_guard<std::mutex> hold(lock_);
  device_.identity = candidate.identity;
  return 1;
}

std::string StorageSlot::devicePathForLabel() {
  SlotDevice d = device();
  int lines = partitionLines(d.device);
  if (lines <= 0)
    return "";
  return "/dev/" + d.device + (lines == 1 ? "" : d.partition);
}

int StorageSlot::setLabel(std::string_view text) {
  std::string path = devicePathForLabel();
  bool written = !path.empty() && fatVolumeLabel(path.c_str(), text) == 1;
  std::string stored(text);
  while (!stored.empty() && stored.back() == ' ')
    stored.pop_back();
  {
    std::lock_guard<std::mutex> hold(lock_);
    label_ = written ? stored : std::string();
  }
  if (!written)
    return 0;
  sync();
  return 1;
}

bool StorageSlot::sameDevice(const SlotDevice &other) const {
  std::lock_guard<std::mutex> hold(lock_);
  return device_.sameDevice(other);
}

bool StorageSlot::attached() const {
  std::lock_guard<std::mutex> hold(lock_);
  return device_.kind != SlotNothing;
}

bool StorageSlot::mounted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mounted_;
}

SlotDevice StorageSlot::device() const {
  std::lock_guard<std::mutex> hold(lock_);
  return device_;
}

std::string StorageSlot::label() const {
  std::lock_guard<std::mutex> hold(lock_);
  return label_;
}

StorageSlot &storageSlot() {
  static StorageSlot *slot = new StorageSlot(files::kSlotDir);
  return *slot;
}

} // namespace vym::maint
