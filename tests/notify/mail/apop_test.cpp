// APOP: the greeting's time stamp and the digest.
#include "vevevadezi/vym/notify/mail/apop.h"

#include <gtest/gtest.h>
#include <string>

using namespace vym::notify;

namespace {

TEST(ApopTest, DigestOfTheWellKnownExample) {
  std::string stamp;
  // The stamp is taken with its angle brackets.
  ASSERT_TRUE(apopTimeStamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>", stamp));
  EXPECT_EQ("<1896.697170952@dbc.mtview.ca.us>", stamp);
  // The digest is 32 lowercase hex digits: the MD5 of the stamp followed by the secret.
  EXPECT_EQ("c4c9334bac560ecc979e58001b3e22fb", apopDigest(stamp, "tanstaaf"));
}

TEST(ApopTest, GreetingsWithoutAUsableStamp) {
  const struct {
    const char *greeting;
    bool found;
    const char *stamp;
  } cases[] = {{"+OK ready", false, ""},
               {"+OK ready <abc>", false, ""},
               {"+OK > before <", false, ""},
               {"+OK <open stamp", false, ""},
               {"+OK <1.2@h> then <2.3@host>", true, "<2.3@host>"},
               {"+OK <12345678> trailing > too", true, "<12345678>"}};
  // These greetings are rejected: no brackets, <abc>, a > before the <, and an unclosed <. With
  // two stamps the last one is taken, and a stamp ends at the first > after its <.
  for (const auto &c : cases) {
    std::string stamp;
    EXPECT_EQ(c.found, apopTimeStamp(c.greeting, stamp)) << c.greeting;
    if (c.found) {
      EXPECT_EQ(c.stamp, stamp) << c.greeting;
    }
  }
  std::string stamp;
  // A 302-character stamp is refused as well.
  EXPECT_FALSE(apopTimeStamp("+OK <" + std::string(300, 'x') + ">", stamp));
}

} // namespace
