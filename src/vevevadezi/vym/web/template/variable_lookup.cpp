#include "vevevadezi/vym/web/template/variable_lookup.h"

#include <algorithm>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"

namespace vym::web {

namespace {
// The widest index {$_N} pads to.
constexpr int kMaxIndexWidth = 20;

bool startsWith(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The product name without its trailing digits and dashes; the short form also
// drops a leading "my" from a name that keeps more than two characters.
std::string choppedProductName(const std::string &name, bool shortForm) {
  size_t end = name.size();
  while (end > 0 && (isdigit(static_cast<unsigned char>(name[end - 1])) || name[end - 1] == '-')) {
    --end;
  }
  std::string chopped = name.substr(0, end);
  if (shortForm && chopped.size() > 2 && startsWith(chopped.c_str(), "my")) {
    chopped.erase(0, 2);
  }
  return chopped;
}

// The texts the request itself answers (steps before the variable store).
bool requestVariable(TemplateContext &ctx, const TemplateHost &host, const char *name, int size,
                     VarText &out) {
  // Each of the names below begins with one of these letters; most names
  // asked for begin otherwise.
  char first = name[0];
  if (first != 'l' && first != 'M' && first != 'C' && first != 'V') {
    return false;
  }
  if (strcmp(name, "lang") == 0) {
    out.text = ctx.language();
  } else if (strcmp(name, "MetaAutoRefresh") == 0 && size > 128) {
    out.text = ctx.metaRefresh();
  } else if ((strcmp(name, "ChopProd") == 0 || strcmp(name, "ChoPro") == 0) && size > 32) {
    out.text = choppedProductName(host.productName(), strcmp(name, "ChoPro") == 0);
    out.fromOutside = true;
  } else if (startsWith(name, "VUD_CFG_")) {
    out.text = size > 1 && host.hasFeature(name + 8) ? "1" : "";
  } else {
    return false;
  }
  return true;
}

struct CertPrefix {
  const char *prefix;
  int file;
};
constexpr CertPrefix kCertPrefixes[] = {{"self_", 3}, {"ClPub_", 4}, {"ClPrv_", 1},
                                        {"mime_", 7}, {"ca_", 9},    {"requ_", 6}};

// The device's texts: the parameter list, identity, certificates, parameters.
void deviceVariable(const TemplateHost &host, const char *name, int index, VarText &out) {
  out.fromOutside = true;
  std::string listedName;
  if (strcmp(name, "paramsname_") == 0) {
    std::string value;
    host.listedParam(index, out.text, value);
    out.fromOutside = false;
    return;
  }
  if (strcmp(name, "paramsvalue_") == 0) {
    host.listedParam(index, listedName, out.text);
    return;
  }
  static const char kIdentityKinds[][8] = {"prodpa_", "softpa_", "firmpa_"};
  for (const char *kind : kIdentityKinds) {
    if (startsWith(name, kind)) {
      out.text = host.identityText(kind[0], name + 7);
      return;
    }
  }
  if (startsWith(name, "cert")) {
    for (const CertPrefix &cert : kCertPrefixes) {
      if (startsWith(name + 4, cert.prefix)) {
        out.text = host.certText(cert.file, name + 4 + strlen(cert.prefix));
        return;
      }
    }
  }
  host.paramText(name, index, out.text);
}

} // namespace

void lookupVariable(TemplateContext &ctx, const TemplateHost &host, const char *name, int index, int size,
                    VarText &out) {
  out.text.clear();
  out.fromOutside = false;
  if (name == nullptr || requestVariable(ctx, host, name, size, out)) {
    return;
  }
  if (const char *stored = ctx.variables().find(name, index)) {
    out.text = stored;
    return;
  }
  if (isupper(static_cast<unsigned char>(name[0]))) {
    return;
  }
  deviceVariable(host, name, index, out);
}

int getVar(TemplateContext &ctx, const TemplateHost &host, const char *name, int index, char *buf, int size) {
  if (name == nullptr) {
    return -1;
  }
  VarText value;
  lookupVariable(ctx, host, name, index, size, value);
  if (size > 0 && buf != nullptr) {
    size_t room = static_cast<size_t>(size);
    size_t n = value.text.size() < room ? value.text.size() : room;
    memcpy(buf, value.text.data(), n);
    if (n < room) {
      buf[n] = '\0';
    }
  }
  return static_cast<int>(value.text.size());
}

void resolveVariable(TemplateContext &ctx, const TemplateHost &host, const char *name, int index, int size,
                     VarText &out) {
  if (index == -1) {
    fprintf(stderr, "ill value -1 for element?! ...fixed\n");
    index = VariableStore::kNoIndex;
  }
  if (name[0] == '$' && name[1] == '_') {
    char text[32];
    const char *rest = name + 2;
    if (isdigit(static_cast<unsigned char>(*rest))) {
      int width = std::min(text::leadingInt(rest), kMaxIndexWidth);
      snprintf(text, sizeof text, "%*.*d", width, width, index);
    } else if (*rest == '+') {
      snprintf(text, sizeof text, "%lld", static_cast<long long>(index) + text::leadingInt(rest + 1));
    } else {
      snprintf(text, sizeof text, "%d", index);
    }
    out.text = text;
    out.fromOutside = false;
    return;
  }
  if (name[0] == '_' && name[1] != '_') {
    lookupVariable(ctx, host, name + 1, VariableStore::kNoIndex, size, out);
  } else if (name[0] == '-') {
    lookupVariable(ctx, host, name + 1, index | kDisplayTextBit, size, out);
  } else {
    lookupVariable(ctx, host, name, index, size, out);
  }
}

} // namespace vym::web
