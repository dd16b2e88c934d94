/*
 * Checks makePasswordHash and matchesPasswordHash against hashes made with Perl's crypt() under
 * the salt "Tq", then length limits, wrong texts, the empty-hash rule and use from several threads
 * at once. A hash is "Tq" followed by 11 characters for each block of up to 8 text characters, so
 * 1 to 32 characters give 13 to 46 characters. hashOf turns a null result into "(null)" so that
 * refusals compare like any other string.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "vevevadezi/vym/core/text/password_hash.h"

using namespace vym::text;

namespace {

// Expected hashes from Perl's crypt(): "Tq", then characters 2..12 of
// crypt(block, "Tq") for each block of up to 8 characters.
struct HashCase {
  const char *text;
  const char *hash;
};
const HashCase kPerl[] = {
    {"password", "TqYyUPRRspKCw"},
    {"p", "Tq18qsCuJXarM"},
    {"12345678", "TqKXNK1Jl9ggw"},
    {"123456789", "TqRFUD6Gl7mbwjnHXudXdzCS"},
    {"abcdefghijklmnop", "TqWGu5HnU0rF.zx3wB1ZXLwg"},
    {"abcdefghijklmnopqrstuvwxyz012345", "TqWGu5HnU0rF.zx3wB1ZXLwgHCK1mWwIrO6hsAz.xznA36"},
    {"Geheim!", "Tqf0zdjDZ3XZw"},
    {"admin", "TqmEfLdp3oTAc"},
    {"\xc3\xbc"
     "ber-sicher",
     "TqQqhfEvOTYT.nZ4KKcz8cr6"},
};

std::string hashOf(const char *text, int len) {
  // The returned string belongs to the caller, who releases it with free after copying it.
  char *h = makePasswordHash(text, len);
  if (h == nullptr)
    return "(null)";
  std::string s(h);
  free(h);
  return s;
}

TEST(PasswordHash, MatchesPerlCrypt) {
  for (const HashCase &c : kPerl) {
    int len = static_cast<int>(strlen(c.text));
    EXPECT_EQ(hashOf(c.text, len), c.hash) << c.text;
    EXPECT_TRUE(matchesPasswordHash(c.text, len, c.hash)) << c.text;
    // A length of -1 gives the same match as the text's measured length.
    EXPECT_TRUE(matchesPasswordHash(c.text, -1, c.hash)) << c.text;
  }
}

TEST(PasswordHash, LengthLimits) {
  EXPECT_EQ(hashOf("password", 0), "(null)");
  // Unlike matching, hashing refuses a length of -1 or 0, and a null text.
  EXPECT_EQ(hashOf("password", -1), "(null)");
  EXPECT_EQ(hashOf(nullptr, 4), "(null)");
  std::string longest(32, 'x'), tooLong(33, 'x');
  // 32 characters are four blocks, 2 + 4 * 11 = 46; a 33rd character is past the limit and gives
  // no hash.
  EXPECT_EQ(hashOf(longest.c_str(), 32).size(), 46u);
  EXPECT_EQ(hashOf(tooLong.c_str(), 33), "(null)");
  // Nine characters need two blocks, 2 + 2 * 11 = 24.
  EXPECT_EQ(hashOf("123456789", 9).size(), 2u + 22u);
  // Only the first len characters count.
  EXPECT_EQ(hashOf("password123", 8), "TqYyUPRRspKCw");
}

TEST(PasswordHash, WrongTextsDoNotMatch) {
  const char *hash = "TqRFUD6Gl7mbwjnHXudXdzCS"; // "123456789"
  struct {
    const char *text;
    int len;
  } wrong[] = {{"12345678", -1}, {"1234567890", -1}, {"123456788", -1}, {"223456789", -1},
               {"123456789", 8}, {"12345678", 9},    {"x", -1}};
  // Each entry differs from the hashed text by a character, by its length, or by an explicit
  // length that disagrees with the hashed text's.
  for (const auto &w : wrong)
    EXPECT_FALSE(matchesPasswordHash(w.text, w.len, hash)) << w.text << "/" << w.len;
  // A hash cut short or run long matches nothing.
  EXPECT_FALSE(matchesPasswordHash("123456789", -1, "TqASYI1Ir1zxhpgFRpkFcaT"));
  EXPECT_FALSE(matchesPasswordHash("123456789", -1, "TqEHXL7Pw7vvigqMCwmXquNTu"));
  EXPECT_FALSE(matchesPasswordHash("12345678", -1, "TqRFUD6Gl7mbwjnHXudXdzCS"));
  // A hash shorter than the salt matches nothing.
  EXPECT_FALSE(matchesPasswordHash("password", -1, "T"));
}

TEST(PasswordHash, EmptyHashMatchesOnlyAnEmptyText) {
  struct {
    const char *text;
    int len;
    const char *hash;
    bool matches;
  } cases[] = {{nullptr, -1, nullptr, true},
               {"", -1, "", true},
               {"", 0, nullptr, true},
               {"abc", 0, "", true},
               {"abc", -1, "", false},
               {"abc", -1, nullptr, false},
               {nullptr, -1, "TqYyUPRRspKCw", false},
               {"", -1, "TqYyUPRRspKCw", false}};
  // A null hash and an empty one act alike, and a null text, an empty text and a length of 0 all
  // count as empty, so "abc" with length 0 still matches.
  for (const auto &c : cases)
    EXPECT_EQ(matchesPasswordHash(c.text, c.len, c.hash), c.matches)
        << (c.text ? c.text : "(null)") << "/" << c.len << "/" << (c.hash ? c.hash : "(null)");
}

// Concurrent checks never see each other's results.
TEST(PasswordHash, ConcurrentHashesAreIndependent) {
  std::vector<std::thread> threads;
  // Each thread counts into its own slot only, so the counts need no lock.
  std::vector<int> failures(sizeof(kPerl) / sizeof(kPerl[0]), 0);
  for (size_t i = 0; i < failures.size(); ++i)
    threads.emplace_back([i, &failures] {
      const HashCase &c = kPerl[i];
      // The next case's text, wrapping from the last case to the first, must never match this
      // case's hash.
      const HashCase &other = kPerl[(i + 1) % (sizeof(kPerl) / sizeof(kPerl[0]))];
      for (int round = 0; round < 200; ++round) {
        if (hashOf(c.text, static_cast<int>(strlen(c.text))) != c.hash)
          failures[i]++;
        if (matchesPasswordHash(other.text, -1, c.hash))
          failures[i]++;
      }
    });
  for (auto &t : threads)
    t.join();
  for (size_t i = 0; i < failures.size(); ++i)
    EXPECT_EQ(failures[i], 0) << kPerl[i].text;
}

} // namespace
