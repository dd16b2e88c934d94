/*
 * Ends a batch of parameter changes: resetModified walks the table in order, takes each modified
 * mark and turns the changed parameters' flags into ParamAction bits. It also runs the port-power,
 * relay and display side effects for each changed parameter that is neither Hidden nor Volatile.
 * commitChanges adds saving the parameter file when the bits ask for it. All of it runs under one
 * process-wide recursive lock, which a writer's ParamBatch may already hold.
 */
#include "vevevadezi/vym/params/change_actions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/slot_state.h"
#include "vevevadezi/vym/core/runtime/display_port.h"
#include "vevevadezi/vym/params/change_effects.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/string_param.h"

namespace vym::params {

namespace {

// The lock is recursive, so commitChanges can call resetModified, and a writer holding a
// ParamBatch can commit, without deadlocking.
std::recursive_mutex &batchLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool startsWith(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

void portPower(const Param &p) {
  const char *name = p.name();
  if (!p.hasAnyFlag(ParamFlags::FeatPortPower) || !startsWith(name, "kiv_poff_"))
    return;
  const char *digits = name + strlen("kiv_poff_");
  // The name must continue with a digit, so "kiv_poff_x" is ignored, and "kiv_poff_3" drives
  // output index 2 as long as 3 is within usb_ports_phy.
  if (*digits < '0' || *digits > '9')
    return;
  unsigned long n = strtoul(digits, nullptr, 10);
  if (n < 1 || n > config::productInfo().usb_ports_phy)
    return;
  // Power is on while kiv_poff_<n> is off.
  changeEffects().setOutput(static_cast<int>(n - 1), p.isOff());
}

// The events that closed the relay are the daemon's own record: cleared
// without a change mark (relay_eves sorts before relay_stat_, so a mark left
// here would reach the next batch).
void forgetRelayEvents(ParamTable &table) {
  if (Param *events = table.find("relay_eves"))
    events->storeUnmarked("0");
}

void relay(ParamTable &table, const Param &p) {
  const char *name = p.name();
  if (!startsWith(name, "relay_"))
    return;
  const P3List *mode = paramAs<P3List>(table.find("relay_ctrl"));
  if (mode == nullptr)
    return;
  const Param *on = table.find("relay_on");
  bool fixed = mode->matches("fix") != 0;
  // A change of relay_ctrl sets the relay afresh: closed only in "fix" mode with relay_on on, and
  // the event record is cleared.
  if (strcmp(name, "relay_ctrl") == 0) {
    changeEffects().setRelay(fixed && on != nullptr && on->isOn());
    forgetRelayEvents(table);
  } else if (fixed) {
    if (strcmp(name, "relay_on") == 0)
      changeEffects().setRelay(p.isOn());
  } else if ((mode->matches("stat") && startsWith(name, "relay_stat_")) ||
             (mode->matches("eve") && startsWith(name, "relay_eve_"))) {
    // The relay opens, and the events that had closed it are forgotten:
    // kept bits would stop the same events from closing it again.
    changeEffects().setRelay(0);
    forgetRelayEvents(table);
  }
}

void display(const Param &p) {
  const char *name = p.name();
  if (!startsWith(name, "disp_"))
    return;
  ChangeEffects &fx = changeEffects();
  runtime::DisplayPort &front = runtime::displayPort();
  // With no display present, no disp_ parameter shows anything.
  if (!front.exists())
    return;
  if (strcmp(name, "disp_def") == 0) {
    const StringParam *s = paramAs<StringParam>(&p);
    std::string code = s != nullptr ? s->rawValue() : std::string();
    // Only a two-character idle text is shown; any other length leaves the display as it is.
    if (code.size() == 2)
      front.show(code[0], code[1], 0);
  } else if (strcmp(name, "disp_pwr") == 0) {
    if (p.isOff()) {
      front.show('E', '1', runtime::kShowRemove);
    } else {
      int failed = front.failedSupplies();
      // The failed-supply bits double as the dot flags, so E1 lights the dots of the failed
      // supplies.
      if (failed != 0)
        front.show('E', '1', static_cast<unsigned>(failed) | runtime::kShowAddBlinking);
    }
  } else if (strcmp(name, "disp_lnk") == 0) {
    if (p.isOff()) {
      front.show('E', '5', runtime::kShowRemove);
    } else {
      // Starting at 0x11 means a failed readLinkState queues nothing; only a word read back as
      // something else adds E5.
      uint32_t word = 0x11;
      if (fx.readLinkState(&word) && word != 0x11)
        front.show('E', '5', runtime::kShowAddBlinking);
    }
  } else if (strcmp(name, "disp_sdc") == 0) {
    if (p.isOff()) {
      front.show('E', '2', runtime::kShowRemove);
      front.show('E', '3', runtime::kShowRemove);
      front.show('E', '4', runtime::kShowRemove);
    } else {
      // Any other slot state adds nothing and leaves E2 to E4 queued as they were.
      switch (fx.slotState()) {
      case files::SlotUnusable:
        front.show('E', '2', runtime::kShowAddBlinking);
        break;
      case files::SlotReadOnly:
        front.show('E', '3', runtime::kShowAddBlinking);
        break;
      case files::SlotNoCard:
        front.show('E', '4', runtime::kShowAddBlinking);
        break;
      default:
        break;
      }
    }
  }
}

} // namespace

ParamBatch::ParamBatch() {
  batchLock().lock();
}

ParamBatch::~ParamBatch() {
  batchLock().unlock();
}

int resetModified(ParamTable &table) {
  ParamBatch batch;
  int action = 0;
  for (int i = 0; i < table.count(); ++i) {
    Param *p = table.at(i);
    if (!p->takeModified())
      continue;
    action |= ParamAction::Changed;
    uint32_t flags = p->flags();
    // Hidden and Volatile marks are still taken and count as Changed, but they trigger no save,
    // restart, reboot or side effect.
    if (flags & (ParamFlags::Hidden | ParamFlags::Volatile))
      continue;
    action |= ParamAction::Save;
    // NeedsRestart wins over Reboot, and an ApplyNow parameter without NeedsRestart adds neither.
    if (flags & ParamFlags::NeedsRestart)
      action |= ParamAction::Restart;
    else if (!(flags & ParamFlags::ApplyNow))
      action |= ParamAction::Reboot;
    portPower(*p);
    relay(table, *p);
    display(*p);
  }
  return action;
}

int commitChanges(ParamTable &table) {
  ParamBatch batch;
  int action = resetModified(table);
  // A failed save is only reported through perror; the returned bits still include Save.
  if ((action & ParamAction::Save) && table.save(ParamTable::kFile) != 0)
    perror(ParamTable::kFile);
  return action;
}

void storeQuietly(ParamTable &table, const char *name, const char *value) {
  // Passing len -1 stores the whole value text.
  if (Param *p = table.find(name))
    p->storeUnmarked(value, -1);
}

} // namespace vym::params
