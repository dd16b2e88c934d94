/*
 * Runs scripts of one command per line against named Session connections, prints each result as
 * key=value fields and checks them with expect lines. runScript hands each line to runLine, which
 * splits it into words with '#' comments dropped and passes them to dispatch; dispatch routes them
 * to connection management, checks, raw socket writes, USB transfers or plain requests. A command
 * that produces a result calls publish, which prints it and keeps it in lastResult for the next
 * expect. A failing command stores its reason through fail, and that stops the script. Commands
 * other than open, use, close, sleep and the expect family first open a default connection named
 * "main" when no connection is current.
 */
#include "kiv/script.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "kiv/key_answers.h"
#include "kiv/payloads.h"

namespace kiv {

namespace {

// strtoll with base 0 accepts decimal, 0x hex and octal with a leading 0. The range -2^31..2^32-1
// lets negative numbers wrap, e.g. "-1" gives 0xFFFFFFFF; empty text, trailing characters and
// overflow are refused.
bool number(const std::string &text, uint32_t *out) {
  if (text.empty())
    return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < -0x80000000LL || v > 0xFFFFFFFFLL)
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// key=value options after the positional words.
std::map<std::string, std::string> options(const std::vector<std::string> &words, size_t from) {
  // A word without '=' becomes a key with an empty value, so flags such as "tls" or "async" are
  // tested with count(); for a repeated key the last one wins.
  std::map<std::string, std::string> o;
  for (size_t i = from; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    if (eq == std::string::npos)
      o[words[i]] = "";
    else
      o[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return o;
}

Bytes pattern(size_t n) {
  // Byte i is i % 251, so byte 251 is 0 again. finishTransfer compares received data against this
  // pattern of the same length.
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(i % 251);
  return b;
}

// A simple request: operands is how many leading numbers become one body byte each.
struct CommandInfo {
  const char *word;
  uint32_t command;
  int operands; // row/port/... bytes taken from the words
};

// version and hello use their optional number as a tag rather than as operands; requestCommand
// handles them apart.
const CommandInfo kRequests[] = {
    {"version", kGetVersion, 0},     {"hello", kGetServerInfo, 0},         {"old-list", kGetDeviceListOld, 0},
    {"tags", kGetPortTags, 0},       {"used", kGetUsedDevices, 0},         {"name", kGetServerName, 0},
    {"status", kGetDeviceStatus, 2}, {"release", kReleaseDevice, 2},       {"reset", kResetDevice, 2},
    {"claim", kClaimInterface, 3},   {"release-if", kReleaseInterface, 3}, {"clear-halt", kClearHalt, 3},
    {"abort", kAbortEndpoint, 3},
};

bool compareValue(const std::string &want, const std::string &got) {
  uint32_t a, b;
  // Both sides parse as numbers, so "0x10" matches "16"; otherwise the texts must be equal.
  if (number(want, &a) && number(got, &b))
    return a == b;
  return want == got;
}

std::string describe(const Fields &f) {
  // Fields are joined in the map's key order, e.g. "closed=0 reply=none".
  std::string s;
  for (const auto &kv : f)
    s += (s.empty() ? "" : " ") + kv.first + "=" + kv.second;
  return s;
}

} // namespace

std::vector<std::string> splitWords(const std::string &line) {
  std::vector<std::string> words;
  // Everything from the first '#' on is dropped before splitting on whitespace, so no word can
  // contain '#'.
  std::istringstream in(line.substr(0, line.find('#')));
  std::string w;
  while (in >> w)
    words.push_back(w);
  return words;
}

bool parseHex(const std::string &text, Bytes *out) {
  // Spaces, ':' and '_' only separate digits: "de:ad_be" gives {0xde, 0xad, 0xbe}. An odd digit
  // count or any other character fails, leaving a partial result in out.
  out->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '_')
      continue;
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0)
      return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

std::string toHex(const Bytes &bytes, size_t max) {
  std::string s;
  char two[3];
  // Lowercase hex of at most max bytes; "..." marks a cut.
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  if (bytes.size() > max)
    s += "...";
  return s;
}

ScriptRunner::ScriptRunner(const ConnectOptions &defaults, std::ostream &out, uint16_t tlsPort)
    : defaults(defaults), tlsPort(tlsPort), out(out) {}

ScriptRunner::~ScriptRunner() = default;

Session *ScriptRunner::current() {
  // Null when no session has currentName, e.g. after close.
  auto it = sessions.find(currentName);
  return it == sessions.end() ? nullptr : it->second.get();
}

bool ScriptRunner::fail(const std::string &why) {
  // Returns false so that callers can write return fail(...).
  failure = why;
  return false;
}

void ScriptRunner::publish(const Fields &fields) {
  lastResult = fields;
  out << describe(fields) << "\n";
  out.flush();
}

bool ScriptRunner::runScript(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  // Lines count from 1, blank lines included, and the first failure ends the run with the line
  // number and text put before the reason.
  for (int number = 1; std::getline(in, line); ++number)
    if (!runLine(line)) {
      failure = "line " + std::to_string(number) + " (" + line + "): " + failure;
      return false;
    }
  return true;
}

bool ScriptRunner::runLine(const std::string &line) {
  std::vector<std::string> words = splitWords(line);
  if (words.empty())
    return true;
  // Blank and comment-only lines keep the previous failure text.
  failure.clear();
  return dispatch(words);
}

bool ScriptRunner::dispatch(const std::vector<std::string> &words) {
  const std::string &w = words[0];
  if (w == "open")
    return openConnection(words);
  if (w == "use") {
    if (words.size() != 2 || sessions.count(words[1]) == 0)
      return fail("no open connection of that name");
    currentName = words[1];
    return true;
  }
  if (w == "close") {
    sessions.erase(currentName);
    return true;
  }
  if (w == "sleep") {
    uint32_t ms = 0;
    if (words.size() != 2 || !number(words[1], &ms))
      return fail("sleep MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  // The "expect" prefix covers the whole expect family. It is tested before the automatic open, so
  // a plain expect needs no connection.
  if (w.compare(0, 6, "expect") == 0)
    return checkCommand(words);
  // Every other command needs a connection: the default one opens itself.
  if (current() == nullptr && !openConnection({"open"}))
    return false;
  if (w == "raw" || w == "raw-split" || w == "stop-reading" || w == "hangup")
    return rawCommand(words);
  if (w == "bulk-in" || w == "bulk-out" || w == "int-in" || w == "int-out" || w == "ctrl" || w == "iso-in" ||
      w == "iso-out" || w == "urb" || w == "wait")
    return transferCommand(words);
  return requestCommand(words);
}

bool ScriptRunner::openConnection(const std::vector<std::string> &words) {
  ConnectOptions o = defaults;
  std::string name = "main";
  size_t from = 1;
  // The first word is a name unless it holds '=' or is "tls": "open b tls port=9000" opens session
  // b, while "open tls" opens "main".
  if (words.size() > 1 && words[1].find('=') == std::string::npos && words[1] != "tls") {
    name = words[1];
    from = 2;
  }
  uint32_t v;
  std::map<std::string, std::string> given = options(words, from);
  int replyMs = kDefaultReplyMs;
  // A TLS connection goes to the TLS port unless a port is named.
  if (given.count("tls") != 0 && given.count("port") == 0 && !defaults.tls)
    o.port = tlsPort;
  // An option whose number does not parse, e.g. port=x, falls through to the unknown-option
  // failure.
  for (const auto &kv : given) {
    if (kv.first == "tls")
      o.tls = true;
    else if (kv.first == "host")
      o.host = kv.second;
    else if (kv.first == "port" && number(kv.second, &v))
      o.port = static_cast<uint16_t>(v);
    else if (kv.first == "source")
      o.source = kv.second;
    else if (kv.first == "if")
      o.interface = kv.second;
    else if (kv.first == "version")
      o.tlsVersion = kv.second;
    else if (kv.first == "ciphers")
      o.ciphers = kv.second;
    else if (kv.first == "wait" && number(kv.second, &v))
      replyMs = static_cast<int>(v);
    else if (kv.first == "seclevel" && number(kv.second, &v))
      o.securityLevel = static_cast<int>(v);
    else
      return fail("open: unknown option " + kv.first);
  }
  std::string error;
  std::unique_ptr<Connection> c = Connection::open(o, &error);
  Fields f;
  f["open"] = c ? "ok" : "failed";
  if (!c) {
    f["reason"] = error;
    publish(f);
    return fail("open: " + error);
  }
  if (c->isTls())
    f["tls"] = c->tlsDescription();
  // A session of the same name is replaced, which destroys its connection; the new one becomes
  // current.
  sessions[name] = std::make_unique<Session>(std::move(c), replyMs);
  currentName = name;
  publish(f);
  return true;
}

bool ScriptRunner::finishReply(uint32_t command, const std::optional<Incoming> &reply) {
  Session *s = current();
  // command selects the payload decoder in addPayloadFields; "reply" passes 0. A failed request is
  // printed as a result and never fails the line, so that the script can check it with expect.
  if (!reply) {
    Fields f;
    f["reply"] = "none";
    f["closed"] = s->closed() ? "1" : "0";
    if (!s->fault().empty())
      f["fault"] = s->fault();
    publish(f);
    return true; // a missing reply is a result the script may expect
  }
  Fields f = replyFields(*reply);
  addPayloadFields(command, *reply, &f);
  publish(f);
  return true;
}

bool ScriptRunner::requestCommand(const std::vector<std::string> &words) {
  Session *s = current();
  const std::string &w = words[0];
  std::vector<uint32_t> n;
  // Leading numeric words become n until the first key=value or other word; b(i) keeps only the
  // low byte.
  for (size_t i = 1; i < words.size() && words[i].find('=') == std::string::npos; ++i) {
    uint32_t v;
    if (!number(words[i], &v))
      break;
    n.push_back(v);
  }
  auto b = [&](size_t i) { return static_cast<uint8_t>(n[i]); };
  for (const CommandInfo &c : kRequests)
    if (w == c.word) {
      if (c.command == kGetVersion || c.command == kGetServerInfo) {
        // Without a number a fresh tag is used; the body is always empty.
        uint32_t tag = n.empty() ? s->newTag() : n[0];
        return finishReply(c.command, s->requestTagged(c.command, tag, {}));
      }
      if (n.size() < static_cast<size_t>(c.operands))
        return fail(w + " needs " + std::to_string(c.operands) + " numbers");
      Bytes body;
      for (int i = 0; i < c.operands; ++i)
        body.push_back(b(static_cast<size_t>(i)));
      return finishReply(c.command, s->request(c.command, body));
    }
  if (w == "connect") {
    if (n.size() < 2)
      return fail("connect R P [OWNER]");
    // The owner is the fourth word whether or not it parsed as a number.
    std::string owner = words.size() > 3 ? words[3] : "";
    return finishReply(kConnectDevice, s->request(kConnectDevice, connectBody(b(0), b(1), owner)));
  }
  if (w == "config")
    return configCommand(words, n);
  if (w == "heartbeat") {
    // Default body; a given hex body must be exactly 4 bytes.
    Bytes body = {0xde, 0xad, 0xbe, 0xef};
    if (words.size() > 1 && (!parseHex(words[1], &body) || body.size() != 4))
      return fail("heartbeat HEX8");
    return finishReply(kHeartbeat, s->request(kHeartbeat, body));
  }
  if (w == "discard") {
    if (n.empty())
      return fail("discard TAG");
    return finishReply(kDiscardUrb, s->request(kDiscardUrb, tagBody(n[0])));
  }
  if (w == "list")
    return listCommand(words);
  if (w == "reply") {
    if (n.empty())
      return fail("reply TAG");
    // Collects the reply to a tag sent earlier, e.g. with send.
    return finishReply(0, s->waitTag(n[0], s->replyTimeoutMs()));
  }
  if (w == "cmd" || w == "send")
    return anyCommand(words, n);
  return fail("unknown command " + w);
}

bool ScriptRunner::configCommand(const std::vector<std::string> &words, const std::vector<uint32_t> &n) {
  Session *s = current();
  auto b = [&](size_t i) { return static_cast<uint8_t>(n[i]); };
  // R, P and C are required; IF:ALT pairs follow from the fifth word, e.g. "config 1 2 1 0:1 1:0".
  if (n.size() < 3)
    return fail("config R P C [IF:ALT...]");
  std::vector<AltSetting> pairs;
  for (size_t i = 4; i < words.size(); ++i) {
    uint32_t i0, a0;
    size_t colon = words[i].find(':');
    if (colon == std::string::npos || !number(words[i].substr(0, colon), &i0) ||
        !number(words[i].substr(colon + 1), &a0))
      return fail("config: pair " + words[i]);
    pairs.push_back({static_cast<uint8_t>(i0), static_cast<uint8_t>(a0)});
  }
  return finishReply(kSetConfiguration,
                     s->request(kSetConfiguration, setConfigurationBody(b(0), b(1), b(2), pairs)));
}

bool ScriptRunner::listCommand(const std::vector<std::string> &words) {
  Session *s = current();
  std::vector<PortKey> keys;
  KeyKind kind = KeyKind::kCrypt;
  // Words are "PORT=KEY" entries plus an optional "sha1" that switches every entry to SHA-1
  // answers.
  for (size_t i = 1; i < words.size(); ++i) {
    uint32_t port;
    size_t eq = words[i].find('=');
    if (words[i] == "sha1")
      kind = KeyKind::kSha1;
    else if (eq != std::string::npos && number(words[i].substr(0, eq), &port))
      keys.push_back({static_cast<uint16_t>(port), words[i].substr(eq + 1)});
    else
      return fail("list: " + words[i]);
  }
  // Without keys the request goes out with an empty body. The answers use the session's nonce.
  Bytes body = keys.empty() ? Bytes() : encodeKeyList(kind, keys, s->nonce());
  return finishReply(kGetDeviceList, s->request(kGetDeviceList, body));
}

bool ScriptRunner::anyCommand(const std::vector<std::string> &words, const std::vector<uint32_t> &n) {
  Session *s = current();
  const std::string &w = words[0];
  // Builds the header itself: tag=, word0= and length= override the defaults, so the announced
  // length can differ from the body actually sent.
  if (n.empty())
    return fail(w + " CODE [HEX]");
  Bytes body;
  std::map<std::string, std::string> o = options(words, 2);
  if (words.size() > 2 && words[2].find('=') == std::string::npos && !parseHex(words[2], &body))
    return fail(w + ": body is not hex");
  uint32_t tag = s->newTag(), length = static_cast<uint32_t>(body.size()), word0 = 0;
  if (o.count("tag"))
    number(o["tag"], &tag);
  if (o.count("word0"))
    number(o["word0"], &word0);
  bool lengthSet = o.count("length") && number(o["length"], &length);
  Bytes bytes =
      encodeRequestHeader({word0, n[0], tag, lengthSet ? length : static_cast<uint32_t>(body.size())});
  bytes.insert(bytes.end(), body.begin(), body.end());
  if (!s->send(bytes))
    return fail("write failed: " + s->fault());
  // send only writes; a later "reply TAG" collects the answer.
  if (w == "send")
    return true;
  return finishReply(n[0], s->waitTag(tag, s->replyTimeoutMs()));
}

// The transfer header, iso packets and OUT data a transfer command asks for.
bool ScriptRunner::buildTransfer(const std::vector<std::string> &words, const std::vector<uint32_t> &n,
                                 std::map<std::string, std::string> &o, TransferHeader *t,
                                 std::vector<IsoPacket> *iso, Bytes *data, bool *isoIn) {
  const std::string &w = words[0];
  // TYPE and the IN and OUT lengths go into the header as given, and the OUT data is the pattern.
  if (w == "urb") {
    if (n.size() < 6)
      return fail("urb R P EP TYPE IN OUT");
    *t = {static_cast<uint8_t>(n[0]),
          static_cast<uint8_t>(n[1]),
          static_cast<uint8_t>(n[2]),
          static_cast<uint8_t>(n[3]),
          n[4],
          n[5]};
    *data = pattern(n[5]);
  } else if (w == "ctrl") {
    if (n.size() < 7)
      return fail("ctrl R P TYPE REQ VALUE INDEX LENGTH [in=N] [data=HEX]");
    Setup setup{static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3]), static_cast<uint16_t>(n[4]),
                static_cast<uint16_t>(n[5]), static_cast<uint16_t>(n[6])};
    Bytes extra;
    if (o.count("data") && !parseHex(o["data"], &extra))
      return fail("ctrl: data is not hex");
    *data = encodeSetup(setup);
    data->insert(data->end(), extra.begin(), extra.end());
    // The IN length follows the direction bit: type 0x80 with LENGTH 18 expects 18 bytes in, type
    // 0x00 expects none, unless in= overrides it.
    uint32_t in = (setup.requestType & 0x80) != 0 ? setup.length : 0;
    if (o.count("in"))
      number(o["in"], &in);
    *t = {static_cast<uint8_t>(n[0]),         static_cast<uint8_t>(n[1]), 0, kControl, in,
          static_cast<uint32_t>(data->size())};
  } else if (w == "iso-in" || w == "iso-out") {
    uint32_t size = 0, count = 0;
    // E.g. 192x8 gives eight packets of 192 bytes, with an IN length of 1536 for iso-in and 1536
    // OUT pattern bytes for iso-out.
    if (n.size() < 3 || words.size() < 5 || sscanf(words[4].c_str(), "%ux%u", &size, &count) != 2)
      return fail(w + " R P EP SIZExCOUNT");
    iso->assign(count, IsoPacket{0, size});
    *isoIn = w == "iso-in";
    *t = {static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]), kIso,
          *isoIn ? size * count : 0,  *isoIn ? 0 : size * count};
    *data = pattern(*isoIn ? 0 : size * count);
    if (o.count("in"))
      number(o["in"], &t->inLength);
  } else {
    if (n.size() < 4)
      return fail(w + " R P EP LEN");
    bool in = w == "bulk-in" || w == "int-in";
    // w[0] tells bulk from interrupt; LEN becomes the IN or the OUT length according to the
    // direction.
    uint8_t type = w[0] == 'b' ? kBulk : kInterrupt;
    *t = {static_cast<uint8_t>(n[0]),
          static_cast<uint8_t>(n[1]),
          static_cast<uint8_t>(n[2]),
          type,
          in ? n[3] : 0,
          in ? 0 : n[3]};
    *data = pattern(in ? 0 : n[3]);
  }
  return true;
}

bool ScriptRunner::transferCommand(const std::vector<std::string> &words) {
  Session *s = current();
  const std::string &w = words[0];
  std::vector<uint32_t> n;
  size_t i = 1;
  for (; i < words.size() && words[i].find('=') == std::string::npos; ++i) {
    uint32_t v;
    if (!number(words[i], &v))
      break;
    n.push_back(v);
  }
  std::map<std::string, std::string> o = options(words, i);
  if (w == "wait") {
    if (n.empty())
      return fail("wait TAG");
    // An unknown tag is treated as non-iso, and operator[] stores it.
    return finishTransfer(n[0], isoTags[n[0]]);
  }
  TransferHeader t;
  std::vector<IsoPacket> iso;
  Bytes data;
  bool isoIn = false;
  if (!buildTransfer(words, n, o, &t, &iso, &data, &isoIn))
    return false;
  uint8_t client = 0;
  uint32_t tag = s->newTag(), packets = static_cast<uint32_t>(iso.size()), v;
  if (o.count("tag"))
    number(o["tag"], &tag);
  if (o.count("client") && number(o["client"], &v))
    client = static_cast<uint8_t>(v);
  // packets= changes only the count placed in word0, not the number of descriptors sent.
  if (o.count("packets"))
    number(o["packets"], &packets);
  if (!s->sendRequest(kSubmitUrb, tag, transferBody(t, iso, data), transferWord0(packets, client)))
    return fail("write failed: " + s->fault());
  // Remembered so that a later "wait TAG" after async still decodes iso-in descriptors.
  isoTags[tag] = isoIn;
  if (o.count("async")) {
    Fields f;
    f["sent"] = std::to_string(tag);
    publish(f);
    return true;
  }
  return finishTransfer(tag, isoIn);
}

bool ScriptRunner::finishTransfer(uint32_t tag, bool iso) {
  Session *s = current();
  // All pieces of the transfer are collected; codes and lengths list them in order.
  Transfer t = s->waitTransfer(tag, s->replyTimeoutMs());
  Fields f;
  f["tag"] = std::to_string(tag);
  f["complete"] = t.complete ? "1" : "0";
  f["pieces"] = std::to_string(t.pieces.size());
  std::string codes, lengths;
  for (const Incoming &p : t.pieces) {
    char code[16];
    snprintf(code, sizeof code, "0x%x", p.reply.code);
    codes += (codes.empty() ? "" : ",") + std::string(code);
    lengths += (lengths.empty() ? "" : ",") + std::to_string(p.reply.length);
  }
  f["codes"] = codes;
  f["lengths"] = lengths;
  f["bytes"] = std::to_string(t.data.size());
  // Empty data also matches, giving pattern=1.
  f["pattern"] = t.data == pattern(t.data.size()) ? "1" : "0";
  if (!t.pieces.empty()) {
    const ReplyHeader &h = t.last();
    f["status"] = std::to_string(h.status);
    f["error"] = std::to_string(static_cast<int32_t>(h.error));
    char w0[16];
    snprintf(w0, sizeof w0, "0x%x", h.word0);
    f["word0"] = w0;
    f["data"] = toHex(t.pieces.back().payload);
    // Descriptors are decoded only for a successful iso-in reply, with the packet count taken from
    // word0.
    if (iso && h.status == kOk) {
      Decoded<std::vector<IsoResult>> d = decodeIsoCompletion(isoCount(h.word0), t.pieces.back().payload);
      std::string st, len;
      for (const IsoResult &r : d.value) {
        st += (st.empty() ? "" : ",") + std::to_string(static_cast<int32_t>(r.status));
        len += (len.empty() ? "" : ",") + std::to_string(r.length);
      }
      f["iso-status"] = st;
      f["iso-lengths"] = len;
      if (!d.ok())
        f["decode"] = d.error;
    }
  } else {
    // No piece came back, so the field shows whether the connection closed.
    f["closed"] = s->closed() ? "1" : "0";
  }
  publish(f);
  return true;
}

bool ScriptRunner::rawCommand(const std::vector<std::string> &words) {
  Session *s = current();
  const std::string &w = words[0];
  if (w == "hangup") {
    // The socket closes but the session stays, so later checks can observe it.
    s->connection().close();
    return true;
  }
  if (w == "stop-reading") {
    // Writes heartbeats without reading anything until a write cannot go
    // out within a second (at most 80 MiB): the server's replies then fill
    // its socket.
    Bytes hb = encodeRequest(kHeartbeat, 1, {1, 2, 3, 4});
    // 4096 heartbeats per chunk and up to 1024 chunks.
    Bytes many;
    for (int i = 0; i < 4096; ++i)
      many.insert(many.end(), hb.begin(), hb.end());
    bool stalled = false;
    for (int chunk = 0; chunk < 1024 && !stalled; ++chunk)
      stalled = !s->connection().writeAll(many.data(), many.size(), 1000);
    Fields f;
    f["written"] = stalled ? "stalled" : "all";
    publish(f);
    return true;
  }
  Bytes bytes;
  if (words.size() < 2 || !parseHex(words[1], &bytes))
    return fail(w + " HEX");
  if (w == "raw")
    return s->connection().writeAll(bytes.data(), bytes.size(), s->replyTimeoutMs()) ? true
                                                                                     : fail("write failed");
  uint32_t at = 0, ms = 0;
  // raw-split writes AT bytes, sleeps MS and writes the rest; AT may equal the length, which
  // leaves an empty second write.
  if (words.size() < 4 || !number(words[2], &at) || !number(words[3], &ms) || at > bytes.size())
    return fail("raw-split HEX AT MS");
  if (!s->connection().writeAll(bytes.data(), at, s->replyTimeoutMs()))
    return fail("write failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return s->connection().writeAll(bytes.data() + at, bytes.size() - at, s->replyTimeoutMs())
             ? true
             : fail("write failed");
}

// expect-event 17|19 R P [MS]: the next server message is that one, with
// the message header's fixed words.
bool ScriptRunner::expectEvent(const std::vector<std::string> &words, Session *s) {
  uint32_t ms = 3000;
  uint32_t command, row, port;
  if (words.size() < 4 || !number(words[1], &command) || !number(words[2], &row) || !number(words[3], &port))
    return fail("expect-event 17|19 R P [MS]");
  if (words.size() > 4)
    number(words[4], &ms);
  std::optional<Event> e = s->waitEvent(static_cast<int>(ms));
  if (!e)
    return fail("no server message within " + std::to_string(ms) + " ms");
  const RequestHeader &h = e->header;
  // An event must carry word0 1, tag 0 and length 2 besides the expected command, row and port.
  if (e->command != command || e->row != row || e->port != port || h.word0 != 1 || h.tag != 0 ||
      h.length != 2)
    return fail("message " + std::to_string(e->command) + " row " + std::to_string(e->row) + " port " +
                std::to_string(e->port) + " word0 " + std::to_string(h.word0) + " tag " +
                std::to_string(h.tag) + " length " + std::to_string(h.length));
  return true;
}

bool ScriptRunner::checkCommand(const std::vector<std::string> &words) {
  const std::string &w = words[0];
  uint32_t ms = 3000;
  // Compares against the last published result: every KEY must exist and match, numerically where
  // both sides are numbers.
  if (w == "expect") {
    for (size_t i = 1; i < words.size(); ++i) {
      size_t eq = words[i].find('=');
      if (eq == std::string::npos)
        return fail("expect KEY=VALUE...");
      std::string key = words[i].substr(0, eq), want = words[i].substr(eq + 1);
      auto it = lastResult.find(key);
      if (it == lastResult.end() || !compareValue(want, it->second))
        return fail("expected " + words[i] + ", got " + (it == lastResult.end() ? "no " + key : it->second) +
                    " (" + describe(lastResult) + ")");
    }
    return true;
  }
  Session *s = current();
  if (s == nullptr)
    return fail("no connection");
  if (w == "expect-event")
    return expectEvent(words, s);
  // For the other checks the second word is MS; expect-silent reads its tag there instead.
  if (words.size() > 1 && w != "expect-silent")
    number(words[1], &ms);
  if (w == "expect-no-event") {
    std::optional<Event> e = s->waitEvent(static_cast<int>(ms));
    return e ? fail("unexpected message " + std::to_string(e->command)) : true;
  }
  if (w == "expect-closed")
    return s->waitClosed(static_cast<int>(ms))
               ? true
               : fail("connection still open after " + std::to_string(ms) + " ms");
  if (w == "expect-open") {
    // A distinct body is sent so that only the echo of this heartbeat proves that the server still
    // serves the connection.
    std::optional<Incoming> r = s->request(kHeartbeat, {9, 8, 7, 6});
    return r && r->payload == Bytes{9, 8, 7, 6} ? true
                                                : fail("no heartbeat echo: the connection is not served");
  }
  if (w == "expect-silent") {
    uint32_t tag;
    if (words.size() < 2 || !number(words[1], &tag))
      return fail("expect-silent TAG [MS]");
    if (words.size() > 2)
      number(words[2], &ms);
    std::optional<Incoming> r = s->waitTag(tag, static_cast<int>(ms));
    // Success means that no reply to the tag arrived within ms.
    return r ? fail("reply " + describe(replyFields(*r)) + " to tag " + std::to_string(tag)) : true;
  }
  return fail("unknown check " + w);
}

} // namespace kiv
