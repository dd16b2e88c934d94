#include <ctype.h>
#include <gtest/gtest.h>
#include <set>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "vevevadezi/vym/core/text/random_text.h"

using namespace vym::text;

namespace {

bool allAlnum(const std::string &s) {
  for (unsigned char c : s)
    if (!isalnum(c) || c > 'z')
      return false;
  return true;
}

TEST(RandomText, DrawsEveryDigitAndLetterAndNothingElse) {
  std::vector<char> buf(62 * 200 + 1, '#');
  ASSERT_TRUE(randomAlnum(buf.data(), 62 * 200));
  EXPECT_EQ(buf.back(), '#'); // no NUL, nothing past n
  std::string text(buf.data(), 62 * 200);
  EXPECT_TRUE(allAlnum(text));
  // 12400 draws miss one of 62 equally likely characters with a chance far below 1e-40.
  EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), 62u);
}

TEST(RandomText, SessionKeysDiffer) {
  std::set<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    char key[17] = {};
    ASSERT_TRUE(randomAlnum(key, 16));
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 1000u);
  EXPECT_TRUE(randomAlnum(nullptr, 0));
  EXPECT_FALSE(randomAlnum(nullptr, 4));
}

TEST(RandomText, TanReplacesTheInitialOneAndEveryTanDiffers) {
  // Only this test renews the process's TAN: on its first run it is the initial one.
  static bool firstRun = true;
  if (firstRun) {
    EXPECT_EQ(currentTan(), "KebRo");
    EXPECT_TRUE(tanMatches("KebRo"));
  }
  firstRun = false;

  ASSERT_TRUE(makeTan(nullptr));
  std::string first = currentTan();
  EXPECT_EQ(first.size(), 16u);
  EXPECT_TRUE(allAlnum(first));
  EXPECT_FALSE(tanMatches("KebRo"));
  EXPECT_TRUE(tanMatches(first.c_str()));

  ASSERT_TRUE(makeTan(nullptr));
  std::string second = currentTan();
  EXPECT_NE(first, second);
  EXPECT_FALSE(tanMatches(first.c_str()));

  // Near misses never match.
  for (std::string wrong : {second.substr(0, 15), second + "x", std::string(""), second.substr(1) + "0"})
    EXPECT_FALSE(tanMatches(wrong.c_str())) << wrong;
  EXPECT_FALSE(tanMatches(nullptr));

  // A caller's buffer gets its own TAN and leaves the process's alone.
  char own[kTanLength + 1];
  memset(own, '#', sizeof(own));
  ASSERT_TRUE(makeTan(own));
  EXPECT_EQ(strlen(own), 16u);
  EXPECT_NE(std::string(own), second);
  EXPECT_EQ(currentTan(), second);
}

TEST(RandomText, ConcurrentTansAreDistinct) {
  std::vector<std::string> tans(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tans.size(); ++i)
    threads.emplace_back([&tans, i] {
      char buf[kTanLength + 1];
      if (makeTan(buf))
        tans[i] = buf;
    });
  for (auto &t : threads)
    t.join();
  std::set<std::string> distinct(tans.begin(), tans.end());
  EXPECT_EQ(distinct.size(), tans.size());
  EXPECT_EQ(distinct.count(""), 0u);
}

} // namespace
