// The template engine's view of the device: page files below the root, the
// translation catalogue, the product identity and features, and the
// parameters through the page registry.
#pragma once

#include <memory>
#include <string>

#include "vevevadezi/vym/web/template/template_host.h"

namespace vym::web {

class PageRegistry;

class DeviceTemplateHost : public TemplateHost {
public:
  // A certificate field by file number and field name; "" when none.
  using CertTextFunction = std::string (*)(int certFile, const char *field);

  explicit DeviceTemplateHost(const PageRegistry &registry) : registry_(registry) {}

  // The certificate fields are answered once the certificate store installs
  // its function; until then they are empty.
  static void setCertTextFunction(CertTextFunction function);

  // Page files of the mounted image are held once for all requests; others
  // come from the cache of web image files while unchanged.
  bool readFile(const std::string &path, std::string &text) const override;
  std::shared_ptr<const std::string> fileText(const std::string &path) const override;
  // The whole text of the file open on fd (read from its position; left
  // open); false when it cannot be read.
  bool readOpenFile(int fd, std::string &text) const;
  std::string translate(const char *msgid) const override;
  std::string productName() const override;
  bool hasFeature(const char *word) const override;
  int paramRowCount(const char *name) const override;
  bool paramText(const char *name, int index, std::string &text) const override;
  bool listedParam(int n, std::string &name, std::string &text) const override;
  std::string identityText(char kind, const char *key) const override;
  std::string certText(int certFile, const char *field) const override;

private:
  bool readUncached(const std::string &path, std::string &text) const;
  const PageRegistry &registry_;
};

} // namespace vym::web
