// Control-channel commands that let the whole-daemon tests of the simulated box
// look at the daemon's state, and change a parameter the way a user's form
// does. Nothing beyond what a user could do on the appliance is behind them.
//
//   usb-table    the USB device table in one line: "rows=<table size>
//                tick=<tick count>", then for every row that is not free
//                " | row=<index> state=<gone|present|in-use> bus=<n> dev=<n>
//                devpath=<text> port=<n> speed=<code> idVendor=<hex4>
//                idProduct=<hex4> goneTick=<n> manufacturer=<text>
//                product=<text> serial=<text>" (goneTick only on gone rows).
//   param NAME   "<NAME>=<text>" of a parameter, as the parameter store shows
//                it; an error for a name the store does not have.
//   param-set NAME VALUE
//                sets a visible parameter as a form does: validated, then the
//                batch is committed (the change actions and the save). Answers
//                "ok <ParamAction bits, hex>"; acting on Restart or Reboot is
//                left to the caller. VALUE is the rest of the line.
//   kiv-ssl      "text=<text>": the TLS protocol and cipher of the USB
//                server's latest TLS client, empty before the first.
//
// Texts from devices are escaped so that an answer stays one line of blank-
// separated fields: every byte outside '!'..'~', and '%' and '|', becomes %HH.
//
// The daemon's wiring adds them to the simulator's control channel, only in
// the simulated box.
#pragma once

#include <stddef.h>
#include <string>

// The commands as the control channel calls them: `args` is the text after
// the command word; the answer is one line.
namespace vym::daemon {

std::string simUsbTableCommand(const std::string &args);
std::string simParamCommand(const std::string &args);
std::string simParamSetCommand(const std::string &args);
std::string simKivSslCommand(const std::string &args);

// The answers of the two commands (also for tests).
std::string simUsbTableText();
std::string simParamText(const std::string &name);

// The escaped form of len bytes.
std::string simEscapeText(const char *text, size_t len);

} // namespace vym::daemon
