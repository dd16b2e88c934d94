// Whether a request comes from a page of another site: the host its Origin
// (else its Referer) names against the host it was sent to. A request that
// would change settings from there is forged by that page; a request without
// either header (a script, a command-line client) names no other site.
#pragma once

#include "vevevadezi/vym/web/http/request_parse.h"

namespace vym::web {

// The host of a URL or origin ("scheme://user@host:port/path") into out,
// without port and user, lower case; false when there is none or it does not
// fit.
bool urlHost(const char *url, char *out, size_t size);

// True when the request's Origin, or without one its Referer, names a host
// other than its Host header (or cannot be read, or the request names no
// Host).
bool namesOtherSite(const RequestHeaders &headers);

} // namespace vym::web
