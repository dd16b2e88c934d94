// The choice of the EAP root certificate: the self-issued certificates of
// the CA store below "/flash".
#pragma once

#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

// Stores the rows of the choice: "Root_<n>" the certificate's common name,
// "OHash_<n>" its subject hash, "EAProot_<n>" "1" for the one the EAP root
// points at; first a row "none" ("---") while no usable root is set. A store
// file that does not load is deleted (with the root link when it pointed at
// it). "Root#" is the number of rows.
void caRootList(PageRequest &request);

} // namespace vym::web
