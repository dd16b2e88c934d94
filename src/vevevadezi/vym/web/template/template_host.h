// What the template engine asks outside itself: the request it expands a page
// for (TemplateContext) and the rest of the device (TemplateHost). Both are
// narrow so that the engine runs in tests without sockets, files or parameters.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "vevevadezi/vym/web/template/variable_store.h"

namespace vym::web {

// One request: its variable store and the texts the server knows about it.
class TemplateContext {
public:
  virtual ~TemplateContext() = default;
  virtual VariableStore &variables() = 0;
  // The request's two-letter language ("en").
  virtual std::string language() const = 0;
  // The refresh element of the page head, "" when no refresh target is set.
  virtual std::string metaRefresh() const = 0;
  // True while the custom pages below "/romfs/custom" are switched on.
  virtual bool customPages() const { return false; }
};

// The device: page files, translations, identity, features and parameters.
class TemplateHost {
public:
  virtual ~TemplateHost() = default;
  // The whole content of a page file by its appliance path; false when it
  // cannot be read.
  virtual bool readFile(const std::string &path, std::string &text) const = 0;
  // The same as a text that may be shared with other requests; null when
  // the file cannot be read.
  virtual std::shared_ptr<const std::string> fileText(const std::string &path) const {
    std::string text;
    if (!readFile(path, text)) {
      return nullptr;
    }
    return std::make_shared<const std::string>(std::move(text));
  }
  // The translation of msgid in the calling thread's language.
  virtual std::string translate(const char *msgid) const = 0;
  virtual std::string productName() const = 0;
  // True when the product has the feature of a word ("VUD_CFG_<word>").
  virtual bool hasFeature(const char *word) const = 0;
  // The count of a template counter that no handler set: rows of a list
  // parameter, the highest member of a family (name ending in '_').
  virtual int paramRowCount(const char *name) const = 0;
  // The text of a parameter (or of a list row, by selector); false when there
  // is no such parameter.
  virtual bool paramText(const char *name, int index, std::string &text) const = 0;
  // Name and shown text of the n-th parameter of the parameter list (neither
  // hidden, read-only nor kept from SNMP); false when there is none.
  virtual bool listedParam(int n, std::string &name, std::string &text) const = 0;
  // Identity texts by kind: 'p' product, 's' software, 'f' firmware.
  virtual std::string identityText(char kind, const char *key) const = 0;
  // A field of one of the device's certificates; "" when there is none.
  virtual std::string certText(int certFile, const char *field) const = 0;
};

} // namespace vym::web
