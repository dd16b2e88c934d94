// Update images taken out of mails: the TAN in the text part or before the
// first empty line, the base64 attachment written byte for byte.
#include "vevevadezi/vym/notify/commands/update_mail.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/case_name.h"
#include "vevevadezi/vym/core/text/random_text.h"

using namespace vym::notify;

namespace {

// The image bytes "\x00\xffIMG!" in base64, over two lines.
const std::string kImage("\x00\xffIMG!", 6);
const std::vector<std::string> kImageLines = {"AP9J", "TUch"};

struct UpdateCase {
  const char *name;
  bool multipart;
  std::vector<std::string> body; // "@TAN" stands for the current TAN
  int result;
};

class UpdateMailTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateMailTest, ImageOnlyWithTheTan) {
  ASSERT_TRUE(vym::text::makeTan(nullptr));
  std::string tan = vym::text::currentTan();
  std::vector<std::string> body;
  // Copies each line by value and replaces the first @TAN in it with the real TAN.
  for (std::string l : GetParam().body) {
    size_t at = l.find("@TAN");
    if (at != std::string::npos)
      l.replace(at, 4, tan);
    body.push_back(l);
  }
  ReceivedHeader header;
  // The content type selects the parsing; multipart bodies are split on the boundary passed to
  // extractUpdate, whose delimiter lines in the bodies are "--" followed by it.
  header.contentType = GetParam().multipart ? kContentMultipart : kContentText;
  // tmpfile gives a file whose descriptor receives the image.
  FILE *file = tmpfile();
  ASSERT_NE(nullptr, file);
  int fd = fileno(file);
  EXPECT_EQ(GetParam().result, extractUpdate(body, header, "----=_B1", fd));
  std::string written(64, '\0');
  // pread at offset 0 reads back what was written; a negative or zero n leaves written empty.
  ssize_t n = pread(fd, &written[0], written.size(), 0);
  written.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // Only an extracted update may leave bytes, and then exactly the six image bytes.
  EXPECT_EQ(GetParam().result == kUpdateExtracted ? kImage : std::string(), written);
  fclose(file);
  EXPECT_EQ(tan, vym::text::currentTan()); // the update path keeps the TAN
}

// Builds a text part holding tanLine, then a base64 octet-stream part with the image, closed by
// the boundary with a trailing --.
std::vector<std::string> multipart(const std::string &tanLine) {
  std::vector<std::string> b = {"This is a multi-part message",
                                "------=_B1",
                                "Content-Type: text/plain",
                                "",
                                "Please update",
                                tanLine,
                                "------=_B1",
                                "Content-Type: application/octet-stream; name=\"kiv.bin\"",
                                "Content-Transfer-Encoding: base64",
                                ""};
  b.insert(b.end(), kImageLines.begin(), kImageLines.end());
  b.push_back("------=_B1--");
  return b;
}

// Builds a body with no MIME parts: the head lines, an empty line, then the base64 lines.
std::vector<std::string> single(const std::vector<std::string> &head) {
  std::vector<std::string> b = head;
  b.push_back("");
  b.insert(b.end(), kImageLines.begin(), kImageLines.end());
  return b;
}

// A TAN line with trailing words still passes. A text part with no TAN line gives kUpdateNoImage
// rather than kUpdateWrongTan. A single part with no TAN before its empty line gives
// kUpdateWrongTan, and a single part with no empty line at all is unreadable.
INSTANTIATE_TEST_SUITE_P(
    Mails, UpdateMailTest,
    ::testing::Values(
        UpdateCase{"multipart with the TAN", true, multipart("TAN = @TAN"), kUpdateExtracted},
        UpdateCase{"multipart TAN with a comment", true, multipart("TAN=@TAN please"), kUpdateExtracted},
        UpdateCase{"multipart wrong TAN", true, multipart("TAN = x@TAN"), kUpdateWrongTan},
        UpdateCase{"multipart without TAN", true, multipart("no tan here"), kUpdateNoImage},
        UpdateCase{"single part with the TAN", false, single({"TAN = @TAN"}), kUpdateExtracted},
        UpdateCase{"single part TAN after the empty line", false, single({"hello"}), kUpdateWrongTan},
        UpdateCase{
            "single part cut before the empty line", false, {"TAN = @TAN", "AP9J"}, kUpdateUnreadable}),
    [](const ::testing::TestParamInfo<UpdateCase> &info) {
      return readableCaseName(info.index, info.param.name);
    });

TEST(UpdateMailTextTest, ResultTexts) {
  EXPECT_STREQ("wrong TAN", updateResultText(kUpdateWrongTan));
  // The code -3 gets the text "misc failure".
  EXPECT_STREQ("misc failure", updateResultText(-3));
}

} // namespace
