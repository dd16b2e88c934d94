#include "vevevadezi/vym/web/http_server.h"

#include "vevevadezi/vym/web/http/http_server_task.h"

namespace vym::web {

bool startHttpServer(int httpPort, int httpsPort, net::NetInterface *iface) {
  HttpServerTask *task = new HttpServerTask(httpPort, httpsPort, iface);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
    return false;
  }
  return true;
}

} // namespace vym::web
