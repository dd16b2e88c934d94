// Which requests change the device: the one place that knows it. Every
// request that changes something is held to the cross-site rule of
// web/http/request_origin.h before its handler runs, so a handler that acts
// on a new field or page has that field or page listed here.
#pragma once

#include "vevevadezi/vym/web/template/form_fields.h"

namespace vym::web {

// True when the request changes something: every POST (forms, uploads, the
// login), and a GET or HEAD that names a form action or a button's field, or
// one of the pages that act when they are visited (restart, factory reset,
// removal of every certificate).
bool requestChanges(int method, const char *pagePath, const FormFields &form);

} // namespace vym::web
