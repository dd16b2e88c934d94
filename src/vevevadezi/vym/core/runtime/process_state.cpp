#include "vevevadezi/vym/core/process_state.h"

#include "vevevadezi/vym/core/net_interface.h"

std::atomic<int> KickOff{-1};
std::atomic<int> exitCode{0};
std::atomic<int64_t> shutdownTick{0};
std::atomic<int> shutdowns{0};
std::atomic<int> sigInts{0};
std::atomic<int> httpPort{-1};
std::atomic<int> httpsPort{-1};
std::atomic<int> snmpPort{-1};
std::atomic<int> mdnsTaskId{-1};
std::atomic<NetInterface *> activeInterface{&eth0Interface};
