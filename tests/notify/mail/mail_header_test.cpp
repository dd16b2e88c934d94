// Header fields of received mails, as TOP/RETR deliver them.
#include "vevevadezi/vym/notify/mail/mail_header.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/case_name.h"

using namespace vym::notify;

namespace {

// Every line goes to one parser bound to the caller's boundary stack, so a multipart Content-Type
// leaves its boundary in b; finish() runs after the last line and before header() is read.
ReceivedHeader parse(const std::vector<std::string> &lines, MimeBoundaries &b) {
  MailHeaderParser p(b);
  for (const std::string &l : lines)
    p.addLine(l);
  p.finish();
  return p.header();
}

TEST(MailHeaderTest, FieldsOfAMultipartMailWithFoldedBoundaryAndOddCase) {
  MimeBoundaries b;
  // Field names are matched in any case, the Return-Path is not taken as the sender, and the
  // tab-led line continues Content-Type, so its boundary parameter is still seen.
  ReceivedHeader h =
      parse({"Return-Path: <x@y>", "from: Admin <admin@example.test>", "SUBJECT: cmd: update kiv",
             "Date: Sun, 13 Dec 2026 10:00:00 +0000", "Content-type: multipart/mixed;",
             "\tboundary=\"----=_NextPart_000\"", "Content-Transfer-Encoding: 7bit"},
            b);
  // From keeps only the address inside the brackets, without the display name.
  EXPECT_EQ("admin@example.test", h.from);
  EXPECT_EQ("cmd: update kiv", h.subject);
  EXPECT_EQ("Sun, 13 Dec 2026 10:00:00 +0000", h.date);
  EXPECT_EQ(kContentMultipart, h.contentType);
  EXPECT_EQ(kEncoding7bit, h.encoding);
  // One multipart header pushes exactly one boundary, with its quotes removed.
  ASSERT_EQ(1, b.depth());
  EXPECT_EQ("----=_NextPart_000", b.innermost());
}

struct FromCase {
  const char *name;
  std::string value;
  std::string address;
};

class FromAddressTest : public ::testing::TestWithParam<FromCase> {};

// Any CR, LF or blank inside the address, an unclosed bracket, or an address of 128 characters
// (121 plus @b.test) leaves from empty; of several bracket pairs the last gives the address, and a
// quoted name may hold a comma.
TEST_P(FromAddressTest, OnlyAPlainAddressIsKept) {
  MimeBoundaries b;
  EXPECT_EQ(GetParam().address, parse({"From: " + GetParam().value}, b).from);
}

INSTANTIATE_TEST_SUITE_P(Values, FromAddressTest,
                         ::testing::Values(FromCase{"bare address", "a@b.test", "a@b.test"},
                                           FromCase{"name and brackets", "\"Ops, Team\" <ops@b.test>",
                                                    "ops@b.test"},
                                           FromCase{"last brackets win", "<x@y> <ops@b.test>", "ops@b.test"},
                                           FromCase{"carriage return inside", "a@b.test\rRCPT TO:<c@d>", ""},
                                           FromCase{"line feed inside brackets", "<a@b\n.test>", ""},
                                           FromCase{"blank inside", "<a b@c.test>", ""},
                                           FromCase{"unclosed bracket", "<a@b.test", ""},
                                           FromCase{"overlong", std::string(121, 'a') + "@b.test", ""}),
                         [](const ::testing::TestParamInfo<FromCase> &info) {
                           return readableCaseName(info.index, info.param.name);
                         });

TEST(MailHeaderTest, SubjectLosesControlCharactersAndIsCapped) {
  MimeBoundaries b;
  // The CR and LF are removed rather than replaced, so Bcc: runs on straight from the subject
  // text; a 200-character subject is cut to kHeaderTextMax.
  EXPECT_EQ("cmd: get statusBcc: x@y", parse({"Subject: cmd: get status\r\nBcc: x@y"}, b).subject);
  EXPECT_EQ(std::string(kHeaderTextMax, 's'), parse({"Subject: " + std::string(200, 's')}, b).subject);
}

// The reply repeats the Subject in a mail declared UTF-8: the kept text is
// UTF-8, cut between characters.
TEST(MailHeaderTest, SubjectIsKeptAsUtf8CutBetweenCharacters) {
  MimeBoundaries b;
  std::string euros;
  for (int i = 0; i < 60; i++)
    euros += "\xE2\x82\xAC"; // 180 bytes: the cap of 127 falls inside the 43rd
  // 42 whole signs take 126 bytes, and the 127th byte would start the 43rd sign, so the cut falls
  // back to 126.
  EXPECT_EQ(euros.substr(0, 126), parse({"Subject: " + euros}, b).subject);
  // Each of the two bytes that are not valid UTF-8 becomes the same three-byte sequence, and the
  // letters around them are kept.
  EXPECT_EQ("Gr\xEF\xBF\xBD\xEF\xBF\xBD"
            "e",
            parse({"Subject: Gr\xFC\xDF"
                   "e"},
                  b)
                .subject);
}

TEST(MailHeaderTest, ContentCodesAndAttachmentName) {
  const struct {
    std::string type;
    int code;
    std::string name;
  } cases[] = {{"text/plain; charset=utf-8", kContentText, ""},
               {"APPLICATION/octet-stream; name=\"fw.bin\"", kContentApplication, "fw.bin"},
               {"application/octet-stream; name=fw2.bin", kContentApplication, "fw2.bin"},
               {"image/png", kContentImage, ""},
               {"textual/x", kContentOther, ""},
               {"", kContentOther, ""}};
  // A fresh stack per case; the type name matches in any case and the attachment name is taken
  // quoted or bare, while textual/x, which only starts like text, and an empty type both give
  // kContentOther.
  for (const auto &c : cases) {
    MimeBoundaries b;
    ReceivedHeader h = parse({"Content-Type: " + c.type}, b);
    EXPECT_EQ(c.code, h.contentType) << c.type;
    EXPECT_EQ(c.name, h.attachmentName) << c.type;
  }
  // A leading blank and upper case are accepted; binary, an encoding without a code of its own, is
  // expected to equal kContentOther.
  EXPECT_EQ(kEncodingBase64, transferEncodingCode(" Base64"));
  EXPECT_EQ(kEncodingQuotedPrintable, transferEncodingCode("quoted-printable"));
  EXPECT_EQ(kEncoding8bit, transferEncodingCode("8bit"));
  EXPECT_EQ(kContentOther, transferEncodingCode("binary"));
}

} // namespace
