// The relay page: the relay's mode and switches, the events that acted on it
// with their times, and "clear", which opens the relay and empties the list.
#pragma once

#include "vevevadezi/vym/web/forms/settings_form.h"

namespace vym::web {

// "/device/relay.html": -1 without the relay. The field "clear" forgets the
// events and opens the relay (the form is not stored); otherwise the
// configuration road. Then the list ("Eves_<j>", "EveT_<j>", "Eves#"), the
// output ("RelayState") and the mode's word ("RelayStatOrEve").
int relayPage(PageRequest &request, const FormContext &form);

} // namespace vym::web
