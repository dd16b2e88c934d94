// Commands by mail: the grammar of the Subject line and the parameter lines
// of a "set parameters" mail.
#pragma once

#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

namespace vym::notify {

enum MailCommand : int {
  kCommandUnknown = 0,
  kCommandGetStatus = 6,
  kCommandGetServicePage = 7,
  kCommandGetParameters = 11,
  kCommandSetParameters = 15,
  kCommandUpdate = 16,
  kCommandReply = 17,
};

// The command of a Subject: "re:" first gives a reply; "cmd:" followed by
// "get status", "get servicepage", "get parameters", "set parameters" or
// "update kiv" (keywords without regard to case, each ended by a blank, '/',
// CR, LF, TAB or the end; "ack" anywhere after "cmd:" is skipped; further
// words are a comment). Anything else is unknown.
int commandCode(const std::string &subject);

// Sets one parameter: the action bits of the change, or -1 when there is no
// visible parameter of that name or the value was refused.
using ParamSetter = std::function<int(const std::string &name, const std::string &value)>;

// Applies the "name = value" lines of a body. Lines only count after a line
// whose name is a prefix of "tan" (case ignored) and whose value is the
// current TAN, which is then renewed; a line starting with '-' or '.' ends
// the body, lines of 4 characters or fewer are skipped. quotedPrintable:
// the lines are decoded first, soft line breaks joined. Returns the OR of
// the action bits.
uint32_t applyParameterLines(const std::vector<std::string> &body, bool quotedPrintable,
                             const ParamSetter &set);

} // namespace vym::notify
