#include "vevevadezi/vym/web/template/template_reader.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/web/template/byte_scan.h"
#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

// Room of a variable's text: the work buffer size of one expansion level.
constexpr int kValueRoom = 2048;

// Bytes that end a name: 1 anywhere, 2 ('?') after its first byte.
struct NameEnds {
  unsigned char of[256] = {};
  NameEnds() {
    for (const char *c = "}]<>=!\t\n"; *c != '\0'; ++c) {
      of[static_cast<unsigned char>(*c)] = 1;
    }
    of[static_cast<unsigned char>('?')] = 2;
  }
};
const NameEnds kNameEnds;

bool isNameEnd(int c, size_t length) {
  unsigned char end = kNameEnds.of[c];
  return end == 1 || (end == 2 && length > 0);
}

// White space that ends an empty name: the brace is then copied as text.
bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string decimal(long long value) {
  char text[24];
  snprintf(text, sizeof text, "%lld", value);
  return text;
}

// The index after the current one, as {#} shows it.
int nextIndex(int index) {
  return static_cast<int>(static_cast<unsigned>(index) + 1u);
}

// A name ending in '-' and digits N selects element N - 1: the suffix is cut.
void takeElementSuffix(std::string &name, int &index) {
  // Most names end otherwise than in a digit.
  if (name.empty() || name.back() < '0' || name.back() > '9') {
    return;
  }
  size_t dash = name.find_last_of('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == name.size() ||
      name.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
    return;
  }
  // A number past any element is held at the largest int, so the index stays one.
  index = text::leadingInt(name.c_str() + dash + 1) - 1;
  name.erase(dash);
}

} // namespace

TemplateReader::TemplateReader(TemplateContext &ctx, const TemplateHost &host, std::string text)
    : ctx_(ctx), host_(host), text_(std::move(text)) {}

TemplateReader::TemplateReader(TemplateContext &ctx, const TemplateHost &host,
                               std::shared_ptr<const std::string> text)
    : ctx_(ctx), host_(host), text_(std::move(text)) {}

TemplateReader::TemplateReader(TemplateContext &ctx, const TemplateHost &host, FILE *stream)
    : TemplateReader(ctx, host, TemplateText::readAll(stream)) {}

TemplateReader::TemplateReader(TemplateReader &parent, std::shared_ptr<const std::string> text)
    : ctx_(parent.ctx_), host_(parent.host_), text_(std::move(text)), depth_(parent.depth_ + 1) {}

int TemplateReader::expand(char *out, char *limit, int index, int stopChar) {
  if (out == nullptr) {
    skip(stopChar);
    return 0;
  }
  Output output{out, out, limit, limit + kOverrunReserve};
  expandInto(output, index, stopChar);
  overrun_ = output.overrun;
  return static_cast<int>(output.pos - out);
}

int TemplateReader::counterValue(const char *name) const {
  int stored = ctx_.variables().getCounter(name);
  return stored >= 0 ? stored : host_.paramRowCount(name);
}

void TemplateReader::skip(int stopChar) {
  // Scans the text in place; the position moves past the stop byte, or to
  // the end when there is none. Only braces and the stop byte matter.
  size_t available = 0;
  const char *p = text_.rest(&available);
  const unsigned char stop = stopChar >= 0 && stopChar <= 0xff ? static_cast<unsigned char>(stopChar) : '{';
  auto nextMark = [p, stop](size_t from, size_t to) {
    return from + firstOfBytes(p + from, to - from, '{', '}', stop);
  };
  int depth = 0;
  for (size_t i = nextMark(0, available); i < available; i = nextMark(i + 1, available)) {
    int c = static_cast<unsigned char>(p[i]);
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
    if (c == stopChar && (stopChar == '}' ? depth < 0 : depth <= 0)) {
      text_.advance(i + 1);
      return;
    }
  }
  text_.advance(available);
}

void TemplateReader::expandInto(Output &out, int index, int stopChar) {
  while (!out.overrun) {
    if (out.pos > out.limit) {
      char note[64];
      snprintf(note, sizeof note, "\n<br>ERROR BUFFER OVERRUN?! (%d) <br>\n",
               static_cast<int>(out.pos - out.start));
      out.write(note, strlen(note));
      out.overrun = true;
      return;
    }
    if (copyPlainRun(out, stopChar)) {
      continue;
    }
    int c = text_.get();
    if (c < 0 || c == stopChar) {
      return;
    }
    if (inScript_) {
      scriptChar(out, c);
    } else if (c == '<') {
      if (text_.peekMatch("script ")) {
        inScript_ = true;
      }
      out.put(c);
    } else if (c == '\\') {
      int next = text_.get();
      if (next >= 0) {
        out.put(next);
      }
    } else if (c == '{') {
      construct(out, index);
    } else {
      scanMacro(out, c);
    }
  }
}

// Whether the '<' or 'M' at p (left bytes from it on) begins what the copy
// byte by byte acts on: a script's start (outside scripts) or end (inside),
// or a translation macro. Any other is a plain byte.
bool TemplateReader::beginsMarkup(const char *p, size_t left) const {
  auto at = [p, left](const char *s) {
    size_t n = strlen(s);
    return left >= n && memcmp(p, s, n) == 0;
  };
  if (*p == '<') {
    return at(inScript_ ? "</script" : "<script ");
  }
  return at("M(\"") || at("M('") || at("ML(\"") || at("ML('") || at("Ml(\"") || at("Ml('");
}

// Copies the run of plain bytes ahead at once: none that begins a construct,
// an escape, a macro or a script's start or end, nor the stop byte. It ends
// one byte past the limit at most, where the copy byte by byte stops too.
// False when no byte was copied.
bool TemplateReader::copyPlainRun(Output &out, int stopChar) {
  size_t available = 0;
  const char *p = text_.rest(&available);
  size_t room = out.pos <= out.limit ? static_cast<size_t>(out.limit - out.pos) + 1 : 0;
  // Bytes that may end a run: 1 everywhere where they begin markup, 2
  // always outside scripts.
  static const struct Ends {
    unsigned char of[256] = {};
    Ends() {
      of[static_cast<unsigned char>('<')] = of[static_cast<unsigned char>('M')] = 1;
      of[static_cast<unsigned char>('{')] = of[static_cast<unsigned char>('\\')] = 2;
    }
  } ends;
  const unsigned char mask = inScript_ ? 1 : 3;
  size_t limit = available < room ? available : room;
  size_t n = 0;
  while (n < limit) {
    int c = static_cast<unsigned char>(p[n]);
    unsigned char end = ends.of[c] & mask;
    if (c == stopChar || (end != 0 && (end == 2 || beginsMarkup(p + n, available - n)))) {
      break;
    }
    ++n;
  }
  if (n == 0) {
    return false;
  }
  out.write(p, n);
  text_.advance(n);
  return true;
}

void TemplateReader::scriptChar(Output &out, int c) {
  if (c == '<' && text_.peekMatch("/script")) {
    inScript_ = false;
  }
  scanMacro(out, c);
}

int TemplateReader::readName(std::string &name) {
  // Scans the text in place: the name keeps its first kMaxName bytes, the
  // position moves past the byte that ended it (to the end when none did).
  size_t available = 0;
  const char *p = text_.rest(&available);
  size_t room = name.size() < kMaxName ? kMaxName - name.size() : 0;
  size_t length = 0;
  int term = -1;
  for (; length < available; ++length) {
    int c = static_cast<unsigned char>(p[length]);
    if (isNameEnd(c, length) || (length == 0 && isBlank(c))) {
      term = c;
      break;
    }
  }
  name.append(p, length < room ? length : room);
  text_.advance(term < 0 ? available : length + 1);
  return term;
}

void TemplateReader::construct(Output &out, int index) {
  std::string name;
  int term = readName(name);
  if (term < 0) {
    return;
  }
  if (name.empty() && isBlank(term)) {
    out.put('{');
    out.put(term);
    return;
  }
  if (!name.empty() && name[0] == '[') {
    repeat(out, name, term);
    return;
  }
  if (!name.empty() && name[0] == '.') {
    include(out, name);
    if (term != '}') {
      conditional(out, index, term, std::string(), false);
    }
    return;
  }
  valueConstruct(out, name, index, term);
}

void TemplateReader::valueConstruct(Output &out, std::string &name, int index, int term) {
  takeElementSuffix(name, index);
  VarText value;
  bool tilde = name == "~";
  if (name == "#") {
    value.text = decimal(nextIndex(index));
  } else if (name[0] == '#') {
    value.text = decimal(counterValue(name.c_str() + 1));
  } else if (name[0] == '?') {
    resolveVariable(ctx_, host_, name.c_str() + 1, index, kValueRoom, value);
  } else if (!tilde) {
    resolveVariable(ctx_, host_, name.c_str(), index, kValueRoom, value);
  }
  if (term == '}') {
    writeValue(out, value);
  } else {
    conditional(out, index, term, value.text, tilde);
  }
}

void TemplateReader::writeValue(Output &out, const VarText &value) {
  if (!value.fromOutside) {
    out.write(value.text);
    return;
  }
  std::string escaped;
  appendHtmlEscaped(escaped, value.text.data(), value.text.size());
  out.write(escaped);
}

void TemplateReader::conditional(Output &out, int index, int term, const std::string &value, bool tilde) {
  bool take = true;
  if (term == '?') {
    take = tilde ? (index & 1) != 0 : !value.empty();
  } else if (term == '=' || term == '!' || term == '<' || term == '>') {
    std::string operand = readOperand(index);
    if (term == '<' || term == '>') {
      int left = text::leadingInt(value.c_str());
      int right = text::leadingInt(operand.c_str());
      take = term == '<' ? left < right : left > right;
    } else {
      take = (strcasecmp(value.c_str(), operand.c_str()) == 0) == (term == '=');
    }
  }
  if (take) {
    expandInto(out, index, '|');
    skip('}');
  } else {
    skip('|');
    expandInto(out, index, '}');
  }
}

std::string TemplateReader::readOperand(int index) {
  std::string operand;
  bool ended = false;
  for (int c = text_.get(); c >= 0 && c != '?'; c = text_.get()) {
    if (ended) {
      continue;
    }
    if (c == '\\') {
      c = text_.get();
      if (c < 0) {
        break;
      }
      operand += static_cast<char>(c);
    } else if (c == '#') {
      operand += decimal(nextIndex(index));
    } else if (c == '{') {
      ended = !operandVariable(operand, index);
    } else {
      operand += static_cast<char>(c);
    }
    if (operand.size() > kMaxOperand) {
      operand.resize(kMaxOperand);
    }
  }
  return operand;
}

// A braced name inside an operand: its text is appended; false for an empty
// name, which ends the operand.
bool TemplateReader::operandVariable(std::string &operand, int index) {
  std::string name;
  for (int c = text_.get(); c >= 0 && c != '}'; c = text_.get()) {
    if (name.size() < kMaxName) {
      name += static_cast<char>(c);
    }
  }
  if (name.empty()) {
    return false;
  }
  takeElementSuffix(name, index);
  if (name == "#") {
    operand += decimal(nextIndex(index));
  } else if (name[0] == '#') {
    operand += decimal(counterValue(name.c_str() + 1));
  } else {
    VarText value;
    resolveVariable(ctx_, host_, name.c_str(), index, kValueRoom, value);
    operand += value.text;
  }
  return true;
}

} // namespace vym::web
