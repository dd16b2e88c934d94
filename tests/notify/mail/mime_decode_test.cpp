// Body decoders of received mails: quoted-printable lines with soft breaks,
// base64 parts fed in any line split, and the boundary stack.
#include "vevevadezi/vym/notify/mail/mime_decode.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "support/case_name.h"

using namespace vym::notify;

namespace {

// Decodes lines as a reader of logical lines does: a soft break joins the
// next line, a hard line end becomes '\n'.
std::string decodeQpLines(const std::vector<std::string> &lines) {
  // decodeQuotedPrintableLine appends the decoded text to out and returns true for a soft break;
  // only a false result adds the '\n', so after a soft break the next line runs on.
  std::string out;
  for (const std::string &l : lines)
    if (!decodeQuotedPrintableLine(l, out))
      out += '\n';
  return out;
}

struct QpCase {
  const char *name;
  std::vector<std::string> lines;
  std::string decoded;
};

class QuotedPrintableTest : public ::testing::TestWithParam<QpCase> {};

TEST_P(QuotedPrintableTest, Decodes) {
  EXPECT_EQ(GetParam().decoded, decodeQpLines(GetParam().lines));
}

// Escapes take two hex digits in either case; =ZZ, and =4 cut by the line end, are copied as
// written; an '=' followed only by blanks, or standing alone, is a soft break that adds nothing,
// while the '=' inside tan = ab is copied.
INSTANTIATE_TEST_SUITE_P(
    Lines, QuotedPrintableTest,
    ::testing::Values(QpCase{"escaped equals", {"sys_name =3D box"}, "sys_name = box\n"},
                      QpCase{"lower-case hex", {"a=3d=c3=a4"}, "a=\xc3\xa4\n"},
                      QpCase{
                          "soft break joins", {"sys_descr = first=", "second"}, "sys_descr = firstsecond\n"},
                      QpCase{"soft break with trailing blanks", {"tan = ab=  ", "cd"}, "tan = abcd\n"},
                      QpCase{"invalid escape copied", {"x=ZZy"}, "x=ZZy\n"},
                      QpCase{"escape cut by line end", {"x=4"}, "x=4\n"},
                      QpCase{"lone equals is a soft break", {"=", "z"}, "z\n"},
                      QpCase{"plain", {"a", "b"}, "a\nb\n"}),
    [](const ::testing::TestParamInfo<QpCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

// Feeding stops at the first line addLine refuses, which in these cases is the boundary line, so
// ZGVm after it is never decoded; finish() runs only when no boundary ended the part, and *ended
// reports whether one did.
std::string decodeBase64Lines(const std::vector<std::string> &lines, bool *ended) {
  Base64BodyDecoder d;
  std::string out;
  for (const std::string &l : lines)
    if (!d.addLine(l, out))
      break;
  if (!d.ended())
    d.finish(out);
  *ended = d.ended();
  return out;
}

struct B64Case {
  const char *name;
  std::vector<std::string> lines;
  std::string decoded;
  bool ended;
};

class Base64BodyTest : public ::testing::TestWithParam<B64Case> {};

TEST_P(Base64BodyTest, DecodesWhateverTheLineSplit) {
  const B64Case &c = GetParam();
  bool ended = false;
  EXPECT_EQ(c.decoded, decodeBase64Lines(c.lines, &ended));
  EXPECT_EQ(c.ended, ended);
  std::string joined;
  for (const std::string &l : c.lines)
    joined += l;
  // The lines are joined and cut again into pieces of 1 to 5 characters with a fixed seed, so
  // groups and padding are split across lines; only the output is compared in these rounds, not
  // ended.
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < joined.size();) {
      size_t n = 1 + rng() % 5;
      pieces.push_back(joined.substr(at, n));
      at += n;
    }
    EXPECT_EQ(c.decoded, decodeBase64Lines(pieces, &ended)) << "round " << round;
  }
}

// The binary case needs the explicit length 3 because its first byte is zero; in the junk case the
// blank, tab and '*' are skipped, leaving YWJj.
INSTANTIATE_TEST_SUITE_P(
    Parts, Base64BodyTest,
    ::testing::Values(B64Case{"whole groups", {"aGVsbG8g", "d29ybGQh"}, "hello world!", false},
                      B64Case{"padding with one byte left", {"YQ=="}, "a", false},
                      B64Case{"padding with two bytes left", {"YWI="}, "ab", false},
                      B64Case{"stops at the boundary", {"YWJj", "--b1--", "ZGVm"}, "abc", true},
                      B64Case{"pending group flushed at the boundary", {"YWI", "--b1"}, "ab", true},
                      B64Case{"junk characters skipped", {"Y W\tJ*j"}, "abc", false},
                      B64Case{"binary bytes", {"AP8Q"}, std::string("\x00\xff\x10", 3), false}),
    [](const ::testing::TestParamInfo<B64Case> &info) {
      return readableCaseName(info.index, info.param.name);
    });

TEST(MimeBoundariesTest, ParametersAreTakenOrRefused) {
  const struct {
    const char *value;
    bool pushed;
    const char *boundary;
  } cases[] = {
      {"multipart/mixed; boundary=\"----=_Part_1\"", true, "----=_Part_1"},
      {"multipart/mixed; BOUNDARY=abc; charset=x", true, "abc"},
      {"multipart/mixed; boundary=\"x\"", false, ""},
      {"multipart/mixed; boundary=\"open", false, ""},
      {"multipart/mixed", false, ""},
      {"multipart/mixed; boundary=\"with space\"", false, ""},
  };
  // A boundary is taken quoted or bare and its parameter name in any case, ending at ';' as the
  // charset case shows; a one-character boundary, an unclosed quote, no parameter or a blank
  // between the quotes is refused.
  for (const auto &c : cases) {
    MimeBoundaries b;
    EXPECT_EQ(c.pushed, b.pushFromContentType(c.value)) << c.value;
    if (c.pushed) {
      EXPECT_EQ(c.boundary, b.innermost()) << c.value;
    }
  }
  // 127 characters is the longest boundary accepted; 128 is refused.
  MimeBoundaries tooLong;
  EXPECT_FALSE(tooLong.pushFromContentType("multipart/x; boundary=" + std::string(128, 'b')));
  EXPECT_TRUE(tooLong.pushFromContentType("multipart/x; boundary=" + std::string(127, 'b')));
}

TEST(MimeBoundariesTest, InnermostMatchesAndAFourthLevelIsIgnored) {
  MimeBoundaries b;
  ASSERT_TRUE(b.pushFromContentType("multipart/mixed; boundary=outer"));
  ASSERT_TRUE(b.pushFromContentType("multipart/alternative; boundary=mid"));
  ASSERT_TRUE(b.pushFromContentType("multipart/related; boundary=inner"));
  // Three levels fit; the fourth push fails and leaves the depth at 3.
  EXPECT_FALSE(b.pushFromContentType("multipart/related; boundary=fourth"));
  EXPECT_EQ(3, b.depth());
  EXPECT_EQ("inner", b.innermost());
  // match gives 0 for a line that does not delimit the innermost part, here the outer boundary or
  // a single dash, 1 for a part delimiter and 2 for a closing delimiter, which pops that level.
  EXPECT_EQ(0, b.match("--outer"));
  EXPECT_EQ(0, b.match("-inner"));
  EXPECT_EQ(1, b.match("--inner"));
  EXPECT_EQ(2, b.match("--inner--"));
  EXPECT_EQ(2, b.depth());
  EXPECT_EQ(1, b.match("--mid"));
  EXPECT_EQ(2, b.match("--mid--"));
  // Closing outer empties the stack, after which even its own delimiter matches nothing.
  EXPECT_EQ(2, b.match("--outer--"));
  EXPECT_EQ(0, b.depth());
  EXPECT_EQ(0, b.match("--outer"));
}

} // namespace
