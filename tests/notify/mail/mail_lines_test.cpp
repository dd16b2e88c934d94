// The session line layer: SMTP replies read from a byte stream (also split at
// random points, as TCP delivers it), DATA dot-stuffing, POP3 multi-line data
// and the cleaning of texts from outside.
#include "vevevadezi/vym/notify/mail/mail_lines.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "support/case_name.h"

using namespace vym::notify;

namespace {

// Reads lines until the first final reply line: its code and the lines taken,
// or -2 when the stream ends first.
struct ReplyOutcome {
  int code = -2;
  std::vector<std::string> lines;
};

// Each piece is fed whole, then every complete line is drained before the next piece; reading
// returns at the first line smtpFinalReplyCode gives a code of 0 or more, leaving later bytes
// unread in the buffer.
ReplyOutcome readReply(const std::vector<std::string> &pieces) {
  MailLineBuffer buffer;
  ReplyOutcome out;
  std::string line;
  for (const std::string &piece : pieces) {
    buffer.feed(piece.data(), piece.size());
    while (buffer.nextLine(line)) {
      out.lines.push_back(line);
      // A negative result covers continuation lines such as 250- and lines that are no reply at
      // all, like hello or the two-digit 25; reading goes on past them.
      int code = smtpFinalReplyCode(line);
      if (code >= 0) {
        out.code = code;
        return out;
      }
    }
  }
  return out;
}

struct ReplyCase {
  const char *name;
  std::string wire;
  int code;
  size_t linesTaken;
  std::string lastLine;
};

class SmtpReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SmtpReplyTest, FinalCodeComesFromTheLastLineWhereverTheStreamIsSplit) {
  const ReplyCase &c = GetParam();
  ReplyOutcome whole = readReply({c.wire});
  EXPECT_EQ(c.code, whole.code);
  ASSERT_EQ(c.linesTaken, whole.lines.size());
  EXPECT_EQ(c.lastLine, whole.lines.back());
  // The fixed seed makes the 50 splittings the same on every run; pieces of 1 to 7 bytes fall
  // inside codes and between CR and LF, and each split must match the whole stream in code and
  // lines.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < c.wire.size()) {
      size_t n = 1 + rng() % 7;
      pieces.push_back(c.wire.substr(at, n));
      at += n;
    }
    ReplyOutcome split = readReply(pieces);
    EXPECT_EQ(whole.code, split.code) << "round " << round;
    EXPECT_EQ(whole.lines, split.lines) << "round " << round;
  }
}

// In the overlong case the 304-byte continuation line exceeds the line limit and comes back as two
// lines, so three lines are taken before 250 end.
INSTANTIATE_TEST_SUITE_P(
    Wire, SmtpReplyTest,
    ::testing::Values(
        ReplyCase{"greeting", "220 mail.test ESMTP\r\n", 220, 1, "220 mail.test ESMTP"},
        ReplyCase{"multi-line EHLO", "250-mail.test\r\n250-STARTTLS\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n",
                  250, 4, "250 8BITMIME"},
        ReplyCase{"code alone", "354\r\n", 354, 1, "354"},
        ReplyCase{"temporary failure after continuation", "451-busy\r\n451 try later\r\n", 451, 2,
                  "451 try later"},
        ReplyCase{"permanent failure", "550 5.1.1 no such user\r\n", 550, 1, "550 5.1.1 no such user"},
        ReplyCase{"bare LF line ends", "250-a\n250 b\n", 250, 2, "250 b"},
        ReplyCase{"noise before the reply", "hello\r\n25\r\n221 bye\r\n", 221, 3, "221 bye"},
        ReplyCase{"data after the reply stays for the next", "250 ok\r\n354 go\r\n", 250, 1, "250 ok"},
        ReplyCase{"overlong line comes in pieces", "250-" + std::string(300, 'x') + "\r\n250 end\r\n", 250, 3,
                  "250 end"}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

TEST(SmtpReplyTest, IncompleteFinalLineIsNoReplyYet) {
  // The last 250 line has no line end, so nextLine never returns it and no final code is found.
  EXPECT_EQ(-2, readReply({"250-first\r\n250 last"}).code);
}

TEST(MailLineBufferTest, LongLineIsCutAtTheLimitAndNothingIsLost) {
  MailLineBuffer buffer;
  // kMailLineMax bytes of a followed by bc: the buffer returns exactly the limit, then bc marked
  // as the rest of that line, and the mark is cleared again for next.
  std::string wire = std::string(kMailLineMax, 'a') + "bc\r\nnext\r\n";
  buffer.feed(wire.data(), wire.size());
  std::string line;
  ASSERT_TRUE(buffer.nextLine(line));
  EXPECT_EQ(std::string(kMailLineMax, 'a'), line);
  EXPECT_FALSE(buffer.lastWasContinuation());
  ASSERT_TRUE(buffer.nextLine(line));
  EXPECT_EQ("bc", line);
  EXPECT_TRUE(buffer.lastWasContinuation()) << "the rest of the long line";
  ASSERT_TRUE(buffer.nextLine(line));
  EXPECT_EQ("next", line);
  EXPECT_FALSE(buffer.lastWasContinuation());
  EXPECT_FALSE(buffer.nextLine(line));
}

struct StuffCase {
  const char *name;
  std::string body;
  std::string wire;
};

class DataStuffingTest : public ::testing::TestWithParam<StuffCase> {};

// Bare CR and bare LF become CRLF, a line starting with '.' gets one more dot so no body line can
// be the lone-dot end of DATA, a missing final line end is added, and an empty body stays empty.
TEST_P(DataStuffingTest, BodyCannotEndTheDataEarly) {
  EXPECT_EQ(GetParam().wire, smtpDataStuffed(GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DataStuffingTest,
    ::testing::Values(StuffCase{"plain", "a\r\nb\r\n", "a\r\nb\r\n"},
                      StuffCase{"dot line inside", "a\r\n.\r\nMAIL FROM:<x@y>\r\n",
                                "a\r\n..\r\nMAIL FROM:<x@y>\r\n"},
                      StuffCase{"leading dot first line", ".hidden\r\n", "..hidden\r\n"},
                      StuffCase{"bare LF and bare CR", "a\nb\rc", "a\r\nb\r\nc\r\n"},
                      StuffCase{"dot after bare LF", "x\n.\nQUIT\n", "x\r\n..\r\nQUIT\r\n"},
                      StuffCase{"dot inside a line kept", "a.b\r\n", "a.b\r\n"}, StuffCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<StuffCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

// pop3DataLine returns false only for the lone '.' terminator and leaves it as it is; any other
// line loses one leading dot, so .. gives . and ...x gives ..x, while a dot later in the line or
// an empty line is untouched.
TEST(Pop3DataLineTest, TerminatorEndsAndStuffedDotsAreUndone) {
  const struct {
    std::string in;
    bool more;
    std::string out;
  } cases[] = {
      {".", false, "."}, {"..", true, "."}, {"...x", true, "..x"}, {"a.", true, "a."}, {"", true, ""}};
  for (const auto &c : cases) {
    std::string line = c.in;
    EXPECT_EQ(c.more, pop3DataLine(line)) << c.in;
    EXPECT_EQ(c.out, line) << c.in;
  }
}

TEST(MailSafeTextTest, ControlCharactersBecomeQuestionMarksAndLengthIsCapped) {
  // CR, LF, tab and DEL each become one '?', the second argument caps the length (abcdef with 3
  // keeps abc), and a null pointer gives an empty string.
  EXPECT_EQ("Acme??.", mailSafeText("Acme\r\n.", 32));
  EXPECT_EQ("a?b?c", mailSafeText("a\tb\x7f"
                                  "c",
                                  32));
  EXPECT_EQ("abc", mailSafeText("abcdef", 3));
  EXPECT_EQ("", mailSafeText(nullptr, 3));
}

} // namespace
