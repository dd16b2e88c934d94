// The constructs of a template that read more than a value: repeats, includes
// and the translation macros.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "vevevadezi/vym/core/text/text_utils.h"
#include "vevevadezi/vym/web/template/html_escape.h"
#include "vevevadezi/vym/web/template/template_reader.h"

namespace vym::web {

namespace {

constexpr size_t kMaxLiteral = 254;

// Splits "count+k" / "count-k" (the text after '['); k is 0 without offset.
void splitRepeat(const std::string &repeatText, std::string &count, int &offset) {
  size_t sign = repeatText.find_last_of("+-");
  offset = 0;
  count = repeatText;
  if (sign == std::string::npos || sign == 0 || sign + 1 == repeatText.size() ||
      repeatText.find_first_not_of("0123456789", sign + 1) != std::string::npos) {
    return;
  }
  offset = text::leadingInt(repeatText.c_str() + sign);
  count.erase(sign);
}

// True when the path has a ".." component, which could leave the page directory.
bool leavesDirectory(const std::string &path) {
  for (size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
    bool startOk = at == 0 || path[at - 1] == '/';
    bool endOk = at + 2 == path.size() || path[at + 2] == '/';
    if (startOk && endOk) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string TemplateText::readAll(FILE *stream) {
  std::string text;
  if (stream == nullptr) {
    return text;
  }
  char chunk[4096];
  size_t n;
  while (text.size() < kMaxSize && (n = fread(chunk, 1, sizeof chunk, stream)) > 0) {
    text.append(chunk, n < kMaxSize - text.size() ? n : kMaxSize - text.size());
  }
  return text;
}

void TemplateReader::repeat(Output &out, const std::string &name, int term) {
  if (term < 0) {
    return;
  }
  std::string countName;
  int offset = 0;
  splitRepeat(name.substr(1), countName, offset);
  int count = 0;
  if (!countName.empty()) {
    bool literal = isdigit(static_cast<unsigned char>(countName[0])) || countName[0] == '-';
    count = literal ? text::leadingInt(countName.c_str()) : counterValue(countName.c_str());
  }
  size_t bodyStart = text_.position();
  bool scriptAtStart = inScript_;
  for (int i = 0; i < count && !out.overrun; ++i) {
    if (!out.takePass()) {
      break;
    }
    text_.rewind(bodyStart);
    inScript_ = scriptAtStart;
    expandInto(out, static_cast<int>(static_cast<unsigned>(offset) + static_cast<unsigned>(i)), '}');
    if (i + 1 == count) {
      return;
    }
  }
  // No pass, or the passes stopped early: continue after the body.
  text_.rewind(bodyStart);
  inScript_ = scriptAtStart;
  skip('}');
}

void TemplateReader::include(Output &out, const std::string &name) {
  std::string path = name.substr(1);
  if (path.empty() || path[0] != '/' || path.size() > kMaxIncludePath || leavesDirectory(path) ||
      depth_ + 1 > kMaxIncludeDepth || !out.takePass()) {
    return;
  }
  std::shared_ptr<const std::string> text;
  if (ctx_.customPages()) {
    text = host_.fileText(std::string("/romfs/custom") + path);
    if (text != nullptr && text->empty()) {
      text.reset();
    }
  }
  if (text == nullptr) {
    text = host_.fileText(std::string("/romfs/templates") + path);
  }
  if (text == nullptr) {
    return;
  }
  TemplateReader nested(*this, std::move(text));
  nested.expandInto(out, VariableStore::kNoIndex, kNoStop);
}

void TemplateReader::scanMacro(Output &out, int c) {
  if (c == 'M') {
    bool quoted = false;
    if (text_.peekMatch("(\"") || text_.peekMatch("('")) {
      text_.get();
    } else if (text_.peekMatch("L(\"") || text_.peekMatch("L('")) {
      quoted = true;
      text_.get();
      text_.get();
    } else if (text_.peekMatch("l(\"") || text_.peekMatch("l('")) {
      text_.get();
      text_.get();
    } else {
      out.put(c);
      return;
    }
    translateLiteral(out, quoted);
    return;
  }
  out.put(c);
}

void TemplateReader::translateLiteral(Output &out, bool quoted) {
  // Scans the text in place: the literal up to its closing quote (its first
  // kMaxLiteral bytes kept), then up to and past the ')' (to the end when
  // either is missing).
  size_t available = 0;
  const char *p = text_.rest(&available);
  std::string msgid;
  if (available > 0) {
    const char *start = p + 1;
    size_t left = available - 1;
    const void *quote = memchr(start, p[0], left);
    size_t length = quote != nullptr ? static_cast<size_t>(static_cast<const char *>(quote) - start) : left;
    msgid.assign(start, length < kMaxLiteral ? length : kMaxLiteral);
    size_t after = quote != nullptr ? length + 1 : left;
    const void *close = memchr(start + after, ')', left - after);
    text_.advance(close != nullptr ? static_cast<size_t>(static_cast<const char *>(close) - p) + 1
                                   : available);
  }
  // An empty msgid would give the catalogue's header.
  std::string translation = msgid.empty() ? std::string() : host_.translate(msgid.c_str());
  if (!quoted) {
    out.write(translation);
    return;
  }
  std::string literal = "\"";
  appendJsEscaped(literal, translation.data(), translation.size());
  literal += '"';
  out.write(literal);
}

} // namespace vym::web
