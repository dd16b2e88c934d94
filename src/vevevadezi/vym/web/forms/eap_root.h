// The root certificate that Wi-Fi authentication (EAP) trusts, chosen on the
// authentication and WLAN pages from the CA store.
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// With the form field "EAProot" (the name of a CA store file, "0123abcd.0"),
// points the EAP root certificate at that file. A name that is not a CA store
// file, or names none that exists, changes nothing. 1 when the link was set.
int chooseEapRoot(PageRequest &request);

// "/security/authentication.html": the EAP root choice, then the
// configuration road.
int authenticationPage(PageRequest &request, const FormContext &form);

} // namespace vym::web
