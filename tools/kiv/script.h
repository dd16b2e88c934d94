// The KIV client's command language, shared by the command line and by
// scripts. A script is a text of lines, one command each ("#" starts a
// comment); a command either talks to the server (its outcome becomes the
// last result, printed as key=value fields) or checks the last result, the
// server's messages or the connection's state.
//
// Connections:
//   open [NAME] [tls] [host=H] [port=N] [source=ADDR] [if=IFACE]
//        [version=tls1|tls1.1|tls1.2|tls1.3] [ciphers=LIST] [seclevel=N]
//        [wait=MS]
//                          opens a connection and makes it the current one;
//                          with "tls" and no port it goes to the TLS port;
//                          wait= is the longest wait for each reply and for
//                          the server to take each request (default 5000)
//   use NAME               makes another open connection current
//   close                  closes the current connection
// Requests (row R, port P, numbers in decimal or 0x hex):
//   hello [TAG]  version [TAG]  old-list  tags  used  name
//   list [sha1] [P=KEY...] list with a key list of crypt (or SHA-1) answers
//   status R P   connect R P [OWNER]   release R P   reset R P
//   claim R P IF   release-if R P IF   clear-halt R P EP   abort R P EP
//   config R P C [IF:ALT...]   heartbeat [HEX8]   discard TAG
//   cmd CODE [HEX] [tag=T] [length=N] [word0=W]  any command, waiting for its reply
//   send CODE [HEX] [tag=T] [length=N] [word0=W] the same without waiting
//   reply TAG              waits for the reply with that tag
// Transfers (tag=T picks the tag; async sends without waiting; wait TAG
// collects the completions):
//   bulk-in R P EP LEN   int-in R P EP LEN
//   bulk-out R P EP LEN  int-out R P EP LEN   (data: byte i = i mod 251)
//   ctrl R P TYPE REQ VALUE INDEX LENGTH [in=N] [data=HEX]
//   iso-in R P EP SIZExCOUNT [in=N]   iso-out R P EP SIZExCOUNT
//                          (in= replaces the IN length, which is the packets' sum)
//   urb R P EP TYPE IN OUT [packets=N]   a transfer of any (also invalid) type
//   wait TAG
// Raw bytes:
//   raw HEX                bytes as they stand
//   raw-split HEX AT MS    the first AT bytes, a pause, the rest
//   stop-reading           heartbeats without reading the replies until the
//                          socket is full (written=stalled) or 80 MiB went
//   sleep MS   hangup      a pause; closing the connection at once
// Checks (a failed check stops the script):
//   expect KEY=VALUE...    fields of the last result (numbers compare as numbers)
//   expect-event 17|19 R P [MS]   expect-no-event [MS]
//   expect-closed [MS]     expect-open (a heartbeat still gets its echo)
//   expect-silent TAG [MS] no reply with that tag within MS
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kiv/connection.h"
#include "kiv/session.h"

namespace kiv {

using Fields = std::map<std::string, std::string>;

class ScriptRunner {
public:
  // Connections go to defaults.port; those opened with "tls" to tlsPort.
  ScriptRunner(const ConnectOptions &defaults, std::ostream &out, uint16_t tlsPort = 9443);
  ~ScriptRunner();

  // Runs one command line; false (with the reason in error()) when it failed
  // or its check did not hold.
  bool runLine(const std::string &line);
  // Runs every line of a script; false at the first failing line.
  bool runScript(const std::string &text);

  const std::string &error() const { return failure; }
  const Fields &last() const { return lastResult; }
  Session *current();

private:
  bool dispatch(const std::vector<std::string> &words);
  bool openConnection(const std::vector<std::string> &words);
  bool requestCommand(const std::vector<std::string> &words);
  bool configCommand(const std::vector<std::string> &words, const std::vector<uint32_t> &n);
  bool listCommand(const std::vector<std::string> &words);
  bool anyCommand(const std::vector<std::string> &words, const std::vector<uint32_t> &n);
  bool transferCommand(const std::vector<std::string> &words);
  bool buildTransfer(const std::vector<std::string> &words, const std::vector<uint32_t> &n,
                     std::map<std::string, std::string> &o, TransferHeader *t, std::vector<IsoPacket> *iso,
                     Bytes *data, bool *isoIn);
  bool rawCommand(const std::vector<std::string> &words);
  bool checkCommand(const std::vector<std::string> &words);
  bool expectEvent(const std::vector<std::string> &words, Session *s);
  bool finishReply(uint32_t command, const std::optional<Incoming> &reply);
  bool finishTransfer(uint32_t tag, bool iso);
  bool fail(const std::string &why);
  void publish(const Fields &fields);

  ConnectOptions defaults;
  uint16_t tlsPort;
  std::ostream &out;
  std::map<std::string, std::unique_ptr<Session>> sessions;
  std::string currentName;
  Fields lastResult;
  std::string failure;
  std::map<uint32_t, bool> isoTags; // async transfers: whether iso IN
};

// Splits a line into words at blanks; "#" starts a comment.
std::vector<std::string> splitWords(const std::string &line);
// Hex text (blanks and ':' allowed) to bytes; false when malformed.
bool parseHex(const std::string &text, Bytes *out);
std::string toHex(const Bytes &bytes, size_t max = 64);
// The fields of a reply header and its payload as hex.
Fields replyFields(const Incoming &unit);
// Adds the decoded fields of a command's payload; an "decode" field names a
// payload that does not match its layout.
void addPayloadFields(uint32_t command, const Incoming &unit, Fields *fields);

} // namespace kiv
