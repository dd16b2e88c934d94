#include "vevevadezi/vym/web/pages/device_template_host.h"

#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/image_file_cache.h"
#include "vevevadezi/vym/core/files/image_path_cache.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/p3_list.h"
#include "vevevadezi/vym/params/param_flags.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/params/product_features.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/template/template_text.h"
#include "vevevadezi/vym/web/template/variable_lookup.h"

namespace vym::web {

namespace {

std::atomic<DeviceTemplateHost::CertTextFunction> certTextFunction{nullptr};

// Whether the parameter a template names (a family member by its index) is a
// list, whose display texts are the device's own words.
bool isList(const char *name, int index) {
  params::ParamTable *table = params::paramTable();
  if (table == nullptr)
    return false;
  size_t n = strlen(name);
  std::string member = n >= 3 && name[n - 1] == '_' && index >= 0 ? name + std::to_string(index) : name;
  return params::paramAs<params::P3List>(table->find(member.c_str())) != nullptr;
}

constexpr int kIdentityRoom = 256;

} // namespace

void DeviceTemplateHost::setCertTextFunction(CertTextFunction function) {
  certTextFunction.store(function);
}

bool DeviceTemplateHost::readFile(const std::string &path, std::string &text) const {
  std::shared_ptr<const std::string> held = fileText(path);
  if (held == nullptr) {
    return false;
  }
  text = *held;
  return true;
}

// A file of the mounted image comes from its held text, without a look at
// the file system; any other from the cache of files read while unchanged.
std::shared_ptr<const std::string> DeviceTemplateHost::fileText(const std::string &path) const {
  files::ImagePathInfo info;
  if (files::imagePathCache().lookup(path, info)) {
    if (info.text != nullptr || !info.exists || !S_ISREG(info.mode)) {
      return info.text;
    }
  }
  std::string text;
  if (!readUncached(path, text)) {
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(text));
}

bool DeviceTemplateHost::readUncached(const std::string &path, std::string &text) const {
  std::string file = platform::appPath(path);
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && files::imageFileCache().find(st, text)) {
    return true;
  }
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool read = readOpenFile(fd, text);
  close(fd);
  return read;
}

bool DeviceTemplateHost::readOpenFile(int fd, std::string &text) const {
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  if (known && files::imageFileCache().find(st, text)) {
    return true;
  }
  int copy = dup(fd);
  FILE *stream = copy >= 0 ? fdopen(copy, "re") : nullptr;
  if (stream == nullptr) {
    if (copy >= 0) {
      close(copy);
    }
    return false;
  }
  text = TemplateText::readAll(stream);
  fclose(stream);
  // The status was taken before the read: a file changed meanwhile is read
  // again next time.
  if (known) {
    files::imageFileCache().keep(st, text);
  }
  return true;
}

std::string DeviceTemplateHost::translate(const char *msgid) const {
  return text::getmuText(msgid);
}

std::string DeviceTemplateHost::productName() const {
  return registry_.productName();
}

bool DeviceTemplateHost::hasFeature(const char *word) const {
  return params::hasFeature(word) != 0;
}

int DeviceTemplateHost::paramRowCount(const char *name) const {
  return registry_.paramRowCount(name);
}

// A list row's display text is shown in the page's language, also for the
// lists the catalogue does not translate (how the address was set, ...); a
// text without a translation stays as it is.
bool DeviceTemplateHost::paramText(const char *name, int index, std::string &text) const {
  if (!registry_.paramText(name, index, text))
    return false;
  if ((index & kDisplayTextBit) != 0 && !text.empty() && isList(name, index))
    text = text::getmuText(text.c_str());
  return true;
}

bool DeviceTemplateHost::listedParam(int n, std::string &name, std::string &text) const {
  params::ParamTable *table = params::paramTable();
  params::Param *param = table != nullptr ? table->nthVisible(n, params::ParamFlags::WebUnlisted) : nullptr;
  if (param == nullptr) {
    return false;
  }
  name = param->name();
  text = param->toText();
  return true;
}

std::string DeviceTemplateHost::identityText(char kind, const char *key) const {
  char buf[kIdentityRoom];
  int n = 0;
  if (kind == 'p') {
    n = config::productParamText(key, buf, sizeof buf);
  } else if (kind == 's') {
    n = config::softwareParamText(key, buf, sizeof buf);
  } else if (kind == 'f') {
    n = config::firmwareParamText(key, buf, sizeof buf);
  }
  return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

std::string DeviceTemplateHost::certText(int certFile, const char *field) const {
  CertTextFunction function = certTextFunction.load();
  return function != nullptr ? function(certFile, field) : std::string();
}

} // namespace vym::web
