// The value of a template variable: the request's own texts first, then the
// variable store, then the device (parameters, identity, certificates).
#pragma once

#include <string>

#include "vevevadezi/vym/web/template/template_host.h"

namespace vym::web {

// A variable's text, and whether it came from outside the page handlers
// (parameters, identity, certificates) and must be escaped where it is shown.
struct VarText {
  std::string text;
  bool fromOutside = false;
};

// Selector bit that asks for the display text of a list row instead of its key.
constexpr int kDisplayTextBit = 0x10000;

// Looks a variable up; size is the room of the caller's buffer, which a few
// request texts need (the refresh element above 128, the product name above 32).
void lookupVariable(TemplateContext &ctx, const TemplateHost &host, const char *name, int index, int size,
                    VarText &out);

// The text into buf, cut to size (without a NUL on an exact fit, with one when
// shorter); returns the full length, -1 for a null name.
int getVar(TemplateContext &ctx, const TemplateHost &host, const char *name, int index, char *buf, int size);

// The name forms of the templates, then lookupVariable: "$_" the index, "$_w"
// zero-padded to w digits, "$_+n" index + n; "_x" the current value of x
// (no index); "-x" the display text of row index of x. Index -1 is reported
// and taken as no index.
void resolveVariable(TemplateContext &ctx, const TemplateHost &host, const char *name, int index, int size,
                     VarText &out);

} // namespace vym::web
