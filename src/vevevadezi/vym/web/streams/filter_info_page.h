// "/info/filter": the IP filter entries with their meaning, whether HTTP is
// blocked and the protection level.
#pragma once

#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

int filterInfoPage(PageRequest &request);
void writeFilterInfo(runtime::HtmlStream &stream);

} // namespace vym::web
