#include "vevevadezi/vym/notify/commands/command_grammar.h"

#include <string.h>
#include <strings.h>

#include "vevevadezi/vym/core/text/random_text.h"
#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/notify/mail/mime_decode.h"

namespace vym::notify {

namespace {

bool isBreak(char c) {
  return c == ' ' || c == '/' || c == '\r' || c == '\n' || c == '\t';
}

// The keywords of a Subject, each ended as the grammar says.
std::vector<std::string> keywords(const std::string &subject) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < subject.size()) {
    while (at < subject.size() && (subject[at] == ' ' || subject[at] == '\t'))
      ++at;
    size_t end = at;
    while (end < subject.size() && !isBreak(subject[end]))
      ++end;
    if (end > at)
      words.push_back(subject.substr(at, end - at));
    at = end < subject.size() ? end + 1 : end;
  }
  return words;
}

bool is(const std::string &word, const char *keyword) {
  return strcasecmp(word.c_str(), keyword) == 0;
}

// Logical lines: quoted-printable decoded, soft breaks joined.
std::vector<std::string> logicalLines(const std::vector<std::string> &body, bool quotedPrintable) {
  if (!quotedPrintable)
    return body;
  std::vector<std::string> out;
  std::string current;
  for (const std::string &l : body) {
    if (decodeQuotedPrintableLine(l, current))
      continue;
    out.push_back(current);
    current.clear();
  }
  if (!current.empty())
    out.push_back(current);
  return out;
}

} // namespace

int commandCode(const std::string &subject) {
  std::vector<std::string> words = keywords(subject);
  if (words.empty())
    return kCommandUnknown;
  if (is(words[0], "re:"))
    return kCommandReply;
  if (!is(words[0], "cmd:"))
    return kCommandUnknown;
  std::vector<std::string> rest;
  for (size_t i = 1; i < words.size(); ++i)
    if (!is(words[i], "ack"))
      rest.push_back(words[i]);
  if (rest.size() < 2)
    return kCommandUnknown;
  static const struct {
    const char *first;
    const char *second;
    int code;
  } kCommands[] = {{"get", "status", kCommandGetStatus},
                   {"get", "servicepage", kCommandGetServicePage},
                   {"get", "parameters", kCommandGetParameters},
                   {"set", "parameters", kCommandSetParameters},
                   {"update", "kiv", kCommandUpdate}};
  for (const auto &c : kCommands)
    if (is(rest[0], c.first) && is(rest[1], c.second))
      return c.code;
  return kCommandUnknown;
}

uint32_t applyParameterLines(const std::vector<std::string> &body, bool quotedPrintable,
                             const ParamSetter &set) {
  uint32_t actions = 0;
  bool authorised = false;
  for (const std::string &line : logicalLines(body, quotedPrintable)) {
    if (!line.empty() && (line[0] == '-' || line[0] == '.'))
      break;
    if (line.size() <= 4)
      continue;
    size_t start = line.find_first_not_of(" \t");
    size_t nameEnd = line.find_first_of("= \t", start);
    size_t eq = line.find('=', start);
    if (start == std::string::npos || eq == std::string::npos || nameEnd == start)
      continue;
    std::string name = line.substr(start, nameEnd - start);
    std::string value = text::trimBlanks(line.substr(eq + 1));
    if (value.empty())
      continue;
    if (name.size() <= 3 && strncasecmp(name.c_str(), "tan", name.size()) == 0) {
      if (text::tanMatches(value.c_str())) {
        text::makeTan(nullptr);
        authorised = true;
      }
      continue;
    }
    if (!authorised)
      continue;
    int bits = set(name, value);
    if (bits > 0)
      actions |= static_cast<uint32_t>(bits);
  }
  return actions;
}

} // namespace vym::notify
