// A request and a device for the template engine, held in memory.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vevevadezi/vym/web/template/template_host.h"
#include "vevevadezi/vym/web/template/template_reader.h"

namespace vym::web::testing {

class FakeContext : public TemplateContext {
public:
  VariableStore &variables() override { return store; }
  std::string language() const override { return lang; }
  std::string metaRefresh() const override { return refresh; }
  bool customPages() const override { return custom; }

  VariableStore store;
  std::string lang = "en";
  std::string refresh;
  bool custom = false;
};

// A list parameter: row i has key "k<i>" and display text "Row <i>"; the
// selected row is `selected`.
struct FakeList {
  int rows;
  int selected;
};

class FakeHost : public TemplateHost {
public:
  bool readFile(const std::string &path, std::string &text) const override {
    auto it = files.find(path);
    if (it == files.end()) {
      return false;
    }
    text = it->second;
    return true;
  }
  std::string translate(const char *msgid) const override {
    auto it = translations.find(msgid);
    return it != translations.end() ? it->second : msgid;
  }
  std::string productName() const override { return product; }
  bool hasFeature(const char *word) const override { return features.count(word) != 0; }
  int paramRowCount(const char *name) const override {
    auto it = rowCounts.find(name);
    if (it != rowCounts.end()) {
      return it->second;
    }
    auto list = lists.find(name);
    return list != lists.end() ? list->second.rows : 0;
  }
  bool paramText(const char *name, int index, std::string &text) const override;
  bool listedParam(int n, std::string &name, std::string &text) const override {
    if (n < 0 || n >= static_cast<int>(listed.size())) {
      return false;
    }
    name = listed[n].first;
    text = listed[n].second;
    return true;
  }
  std::string identityText(char kind, const char *key) const override {
    return std::string(1, kind) + ":" + key;
  }
  std::string certText(int certFile, const char *field) const override {
    return std::to_string(certFile) + "/" + field;
  }

  std::map<std::string, std::string> files;
  std::map<std::string, std::string> translations;
  std::string product = "myBox-230";
  std::set<std::string> features;
  std::map<std::string, int> rowCounts;
  std::map<std::string, std::string> params;
  std::map<std::string, FakeList> lists;
  std::vector<std::pair<std::string, std::string>> listed;
};

inline bool FakeHost::paramText(const char *name, int index, std::string &text) const {
  auto list = lists.find(name);
  if (list != lists.end()) {
    int row = index < 0 ? list->second.selected : (index & 0xffff);
    bool display = index >= 0 && (index & 0x10000) != 0;
    text = (display ? "Row " : "k") + std::to_string(row);
    return true;
  }
  std::string full = name;
  size_t n = full.size();
  if (n >= 3 && full[n - 1] == '_' && index >= 0) {
    full += std::to_string(index);
  }
  auto it = params.find(full);
  if (it == params.end()) {
    return false;
  }
  text = it->second;
  return true;
}

// Expands text into a block of blockSize bytes (plus the reserve behind the
// limit); the result is what the reader wrote.
inline std::string expandTemplate(FakeContext &ctx, const FakeHost &host, const std::string &text,
                                  int index = VariableStore::kNoIndex, size_t blockSize = 16384) {
  std::vector<char> block(blockSize + TemplateReader::kOverrunReserve);
  TemplateReader reader(ctx, host, text);
  int n = reader.expand(block.data(), block.data() + blockSize, index, TemplateReader::kNoStop);
  return std::string(block.data(), static_cast<size_t>(n));
}

} // namespace vym::web::testing
