#include "vevevadezi/vym/core/net/lazy_hub_watcher_task.h"

#include "vevevadezi/vym/core/runtime/process_state.h"

namespace vym::net {

LazyHubWatcherTask::LazyHubWatcherTask(Action rewrite, Action startMdns)
    : Task("LazyHubWatcher"), rewriteResolvConf(rewrite), startMdnsResponder(startMdns) {}

uint32_t LazyHubWatcherTask::handleMessage(runtime::TaskMessage *m) {
  if (m->code & runtime::MsgConfigChanged)
    configChanged = 1;
  // The code goes back unchanged, so a wait in this task ends on it.
  return m->code;
}

void LazyHubWatcherTask::run() {
  for (;;) {
    pollEvents(6000);
    if (!configChanged)
      continue;
    configChanged = 0;
    if (rewriteResolvConf != nullptr)
      rewriteResolvConf();
    if (runtime::mdnsTaskId.load() < 0 && startMdnsResponder != nullptr)
      startMdnsResponder();
  }
}

} // namespace vym::net
