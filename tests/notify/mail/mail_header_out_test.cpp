// The Subject of the device's mails as RFC 2047 encoded words, and the
// Message-ID.
#include "vevevadezi/vym/notify/mail/mail_header_out.h"

#include <gtest/gtest.h>
#include <set>
#include <stdint.h>
#include <string>

#include "vevevadezi/vym/core/text/base64.h"

using namespace vym::notify;

namespace {

// The words of a folded encoded Subject, decoded and joined; fails the test
// on a word that is not a whole, bounded UTF-8 base64 word.
std::string decodeWords(const std::string &value) {
  std::string joined;
  size_t at = 0;
  while (at < value.size()) {
    size_t end = value.find("\r\n ", at);
    std::string word = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? value.size() : end + 3;
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    EXPECT_EQ(word.substr(word.size() - 2), "?=") << word;
    std::string b64 = word.substr(10, word.size() - 12);
    uint8_t bytes[128] = {};
    unsigned n = vym::text::base64Decode(b64.c_str(), bytes, sizeof bytes);
    std::string piece(reinterpret_cast<char *>(bytes), n);
    // No character is split between two words.
    EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xc0, 0x80) << word;
    joined += piece;
  }
  return joined;
}

TEST(MailHeaderOutTest, NonAsciiSubjectsBecomeEncodedWords) {
  EXPECT_EQ(encodedSubject("Power supply Hub-40"), "Power supply Hub-40");
  for (const std::string &subject :
       {std::string("Überstrom"),
        std::string("Gerät \"Küche\" getrennt – Port 3 – ") + std::string(40, 'x') + "äöü",
        std::string(61, 'a') + "€€€€€€€€€€€€€€€€€€€€"}) {
    SCOPED_TRACE(subject);
    std::string value = encodedSubject(subject);
    EXPECT_EQ(decodeWords(value), subject);
    for (char c : value)
      EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
}

TEST(MailHeaderOutTest, MessageIdsAreUniqueAndCarryTheDomain) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    std::string id = newMessageId("lab.test");
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.substr(id.size() - 10), "@lab.test>");
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

} // namespace
