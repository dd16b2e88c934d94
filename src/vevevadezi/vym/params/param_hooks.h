// The services the parameter classes take from the rest of the daemon.
//
// Start-up installs them once, before any thread runs; tests install fakes. Without
// a translator, texts stay as they are; without a hasher, a Hashed parameter refuses
// every new text (a failed hash never counts as stored).
#pragma once

#include <string>

namespace vym::params {

struct ParamHooks {
  // Translates a display text (message catalogue lookup).
  std::string (*translate)(const char *msgid) = nullptr;
  // Writes the password hash of text into *hash; false when no hash can be made.
  bool (*makePasswordHash)(const char *text, std::string *hash) = nullptr;
  // True when text matches the stored hash.
  bool (*matchesPasswordHash)(const char *text, const char *hash) = nullptr;
};

// Replaces the hooks. Not for use while other threads read parameters.
void setParamHooks(const ParamHooks &hooks);
const ParamHooks &paramHooks();

// The text through the translator, or the text itself without one.
std::string translateParamText(const char *msgid);

} // namespace vym::params
