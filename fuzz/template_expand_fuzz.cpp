// The template engine over arbitrary page text, with a variable store, list and
// family parameters and include files behind it (one of which is the input
// itself, so includes recurse). Whatever the text, the output stays inside its
// block (limit plus the reserve behind it) and the expansion ends.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "vevevadezi/vym/web/template/template_reader.h"

using namespace vym::web;

namespace {

class Context : public TemplateContext {
public:
  VariableStore &variables() override { return store; }
  std::string language() const override { return "de"; }
  std::string metaRefresh() const override { return "<meta http-equiv=\"refresh\" content=\"5\">"; }
  bool customPages() const override { return true; }
  VariableStore store;
};

class Host : public TemplateHost {
public:
  bool readFile(const std::string &path, std::string &text) const override {
    if (path == "/romfs/templates/self.html" || path == "/romfs/custom/self.html") {
      text = self;
      return true;
    }
    if (path == "/romfs/templates/inc.html") {
      text = "<b>{x}</b>{[2]{$_}}M(\"Yes\")";
      return true;
    }
    return false;
  }
  std::string translate(const char *msgid) const override { return std::string("[") + msgid + "]"; }
  std::string productName() const override { return "myBox-230"; }
  bool hasFeature(const char *word) const override { return word[0] == 'w'; }
  int paramRowCount(const char *name) const override { return name[0] == 'l' ? 5 : 0; }
  bool paramText(const char *name, int index, std::string &text) const override {
    text = std::string(name) + "<&>" + std::to_string(index);
    return true;
  }
  bool listedParam(int n, std::string &name, std::string &text) const override {
    name = "p" + std::to_string(n);
    text = "v\"" + std::to_string(n);
    return n >= 0 && n < 4;
  }
  std::string identityText(char kind, const char *key) const override { return std::string(1, kind) + key; }
  std::string certText(int certFile, const char *field) const override {
    return std::to_string(certFile) + field;
  }
  std::string self;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first two bytes pick the block size, the rest is the page text.
  size_t blockSize = (static_cast<size_t>(data[0]) << 8 | data[1]) % 8192;
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

  Context ctx;
  Host host;
  host.self = text;
  ctx.store.setVar("x", "on");
  ctx.store.setVar("UTAB#", "3");
  ctx.store.setIndexedVar("UTAB_", 1, "one\ntwo");
  ctx.store.setVar("big", std::string(3000, 'b').c_str());

  // Exactly the block and its reserve: ASan sees any write past them.
  std::vector<char> block(blockSize + TemplateReader::kOverrunReserve);
  TemplateReader reader(ctx, host, text);
  int n =
      reader.expand(block.data(), block.data() + blockSize, VariableStore::kNoIndex, TemplateReader::kNoStop);
  if (n < 0 || static_cast<size_t>(n) > block.size()) {
    abort();
  }
  return 0;
}
