// "/info/wlan": the Wi-Fi interface's link, card and access point, read
// through Wireless Extensions when the page is asked for.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

int wlanInfoPage(PageRequest &request);
void writeWlanInfo(runtime::HtmlStream &stream);

} // namespace vym::web
