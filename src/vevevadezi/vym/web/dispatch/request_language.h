// The language of a request and the parameter `language` it selects.
//
// A language in the URL wins and becomes the device's language; a request
// without one takes the device's. Translations follow the language of the
// request's own thread, so requests in different languages never mix texts.
#pragma once

#include <string>

namespace vym::web {

class LanguageSetting {
public:
  virtual ~LanguageSetting() = default;
  // The key of the selected row of `language`, "" when none.
  virtual std::string currentKey() = 0;
  // The locale name of the row with that key, "" when there is no such row.
  virtual std::string localeOf(const char *key) = 0;
  // Selects the row; when that changed it, the parameter file is saved later
  // (params/deferred_save.h).
  virtual void select(const char *key) = 0;
};

// The setting in use (never null): the parameter table's, or what a test
// installed; null returns to the parameter table's.
LanguageSetting &languageSetting();
void setLanguageSetting(LanguageSetting *setting);

} // namespace vym::web
