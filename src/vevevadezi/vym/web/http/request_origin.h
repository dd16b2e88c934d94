// Whether a request that changes the device may do so, from the host its
// Origin and Referer name against the host it was sent to. A browser sends
// Origin or Referer with a form it posts, unless the page's referrer policy
// holds it back, and then still Origin ("null" from a sandboxed or opaque
// page); so a POST naming no site at all comes from a script or a
// command-line client. Over plain HTTP a browser sends neither header with
// another site's image or link, so a GET changes something only when its
// Referer names the device itself: a link or form of the device's own pages.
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

// True when a request that changes something may be served: a POST whose
// Origin, else Referer, names no other host (neither header is fine,
// "Origin: null" is not); any other method only when its Referer names the
// host it was sent to (and its Origin, if any, too).
bool changeAllowed(int method, const RequestHeaders &headers);

} // namespace vym::web
