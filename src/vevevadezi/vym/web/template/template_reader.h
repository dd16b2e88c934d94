// TemplateReader: copies a page template into the request's output block,
// replacing its constructs:
//
//   {name}            a variable (escaped when its text comes from outside)
//   {#} {#name}       the current index + 1; a counter
//   {./path}          the file below "/romfs/templates", expanded in place
//   {?name}           the variable of that name
//   {[n+k]...}        the body n times (n a number or a counter), indexes k...
//   {x?then|else}     then-part when x is not empty; {~?odd|even} by the index
//   {x=v?..|..}       also '!', '<', '>' (the last two as integers)
//   M("text")         the translation; ML("text") in double quotes, for scripts
//   \c                c unchanged
//
// Inside "<script " blocks only the translation macros are replaced. The output
// never passes the end of the block: past the limit an overrun note is written
// into the reserve behind it and the expansion stops.
#pragma once

#include <memory>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/web/template/template_host.h"
#include "vevevadezi/vym/web/template/template_text.h"
#include "vevevadezi/vym/web/template/variable_lookup.h"

namespace vym::web {

class TemplateReader {
public:
  // The stop character of a whole page: no byte equals it.
  static constexpr int kNoStop = 0x100;
  // Room behind the limit for the last value and the overrun note.
  static constexpr size_t kOverrunReserve = 1024;
  // Includes nest at most this deep; deeper ones are skipped.
  static constexpr int kMaxIncludeDepth = 16;
  // Repeat passes and includes of one expansion together; more are skipped, so
  // that nested repeats cannot keep a thread busy without end.
  static constexpr long kMaxPasses = 65536;
  // Longest construct name and comparison operand used; longest include path.
  static constexpr size_t kMaxName = 254;
  static constexpr size_t kMaxOperand = 2047;
  static constexpr size_t kMaxIncludePath = 238;

  TemplateReader(TemplateContext &ctx, const TemplateHost &host, std::string text);
  // A text shared with others (a file of the image held in memory).
  TemplateReader(TemplateContext &ctx, const TemplateHost &host, std::shared_ptr<const std::string> text);
  // Reads the whole stream (a page file or the pipe of a page task) as the text.
  TemplateReader(TemplateContext &ctx, const TemplateHost &host, FILE *stream);

  // Expands into out, never past limit + kOverrunReserve, until the text ends
  // or a stopChar that no construct consumed; returns the bytes written. A null
  // out skips to the stopChar instead, counting braces, and returns 0.
  int expand(char *out, char *limit, int index, int stopChar);
  // True when the last expansion stopped at the limit.
  bool overrun() const { return overrun_; }

  // A template counter: the stored one, else the parameter's row count.
  int counterValue(const char *name) const;

private:
  // The output block of one expansion, shared by its includes and repeats.
  struct Output {
    char *start;
    char *pos;
    char *limit;
    char *end;
    long passes = 0;
    bool overrun = false;

    void put(int c) {
      if (pos < end) {
        *pos++ = static_cast<char>(c);
      }
    }
    void write(const char *text, size_t length) {
      size_t room = static_cast<size_t>(end - pos);
      size_t n = length < room ? length : room;
      memcpy(pos, text, n);
      pos += n;
    }
    void write(const std::string &text) { write(text.data(), text.size()); }
    // Counts one repeat pass or include; false once the budget is spent.
    bool takePass() { return ++passes <= kMaxPasses; }
  };

  TemplateReader(TemplateReader &parent, std::shared_ptr<const std::string> text);

  void expandInto(Output &out, int index, int stopChar);
  void skip(int stopChar);
  void construct(Output &out, int index);
  int readName(std::string &name);
  void valueConstruct(Output &out, std::string &name, int index, int term);
  void conditional(Output &out, int index, int term, const std::string &value, bool tilde);
  std::string readOperand(int index);
  bool operandVariable(std::string &operand, int index);
  void writeValue(Output &out, const VarText &value);
  void repeat(Output &out, const std::string &name, int term);
  void include(Output &out, const std::string &name);
  bool copyPlainRun(Output &out, int stopChar);
  bool beginsMarkup(const char *p, size_t left) const;
  void scriptChar(Output &out, int c);
  void scanMacro(Output &out, int c);
  void translateLiteral(Output &out, bool quoted);

  TemplateContext &ctx_;
  const TemplateHost &host_;
  TemplateText text_;
  int depth_ = 0;
  bool inScript_ = false;
  bool overrun_ = false;
};

} // namespace vym::web
