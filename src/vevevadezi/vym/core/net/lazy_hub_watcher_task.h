// "LazyHubWatcher": reacts to configuration changes that have no task of their
// own: it rewrites the resolver file and starts the mDNS responder when one is
// wanted and none runs.
#pragma once

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::net {

class LazyHubWatcherTask : public runtime::Task {
public:
  using Action = void (*)();

  // rewriteResolvConf: writes "/etc/resolv.conf" from the parameters.
  // startMdnsResponder: starts "Bonjour" when the parameter `bonjour` is on;
  // called only while no mDNS task runs.
  LazyHubWatcherTask(Action rewriteResolvConf, Action startMdnsResponder);

  uint32_t handleMessage(runtime::TaskMessage *m) override;
  void run() override;

private:
  Action rewriteResolvConf;
  Action startMdnsResponder;
  int configChanged = 0;
};

} // namespace vym::net
