#include "vevevadezi/vym/web/streams/wlan_info_page.h"

#include <string>

#include "vevevadezi/vym/core/net/net_interface.h"
#include "vevevadezi/vym/netsvc/wifi.h"

namespace vym::web {

void writeWlanInfo(runtime::HtmlStream &stream) {
  std::string page = netsvc::wifiInfoPageText(net::wlan0Interface.name());
  stream.write(page.data(), static_cast<int>(page.size()));
}

int wlanInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("Wifi Info"), writeWlanInfo);
}

} // namespace vym::web
