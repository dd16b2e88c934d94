// The key answers of the device list, against values computed apart from
// this code: salts and SHA-1 prefixes from the nonce's bits, DES crypt
// results from the system's crypt for salts it accepts.
#include <gtest/gtest.h>
#include <string>

#include "kiv/key_answers.h"
#include "kiv/script.h"

using namespace kiv;

namespace {

struct CryptCase {
  const char *name;
  uint32_t nonce;
  const char *key;
  const char *salt;
  const char *answer; // characters 3 to 13 of the crypt
};

class CryptAnswer : public ::testing::TestWithParam<CryptCase> {};

TEST_P(CryptAnswer, SaltFromTheNonceAndElevenCharacters) {
  const CryptCase &c = GetParam();
  EXPECT_EQ(cryptSalt(c.nonce), c.salt);
  EXPECT_EQ(cryptAnswer(c.key, c.nonce), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Kiv, CryptAnswer,
    ::testing::Values(CryptCase{"Nonce5", 5, "secret", "FA", "2qyCne6YLHU"},
                      CryptCase{"OnlyEightCharactersCount", 5, "abcdefghXYZ", "FA", "ZgC3wLHa66c"},
                      CryptCase{"EightCharacters", 5, "abcdefgh", "FA", "ZgC3wLHa66c"},
                      CryptCase{"AllNonceBytesMix", 0x12345678, "port-key", "qi", "VZ/D65wFmYg"}),
    [](const ::testing::TestParamInfo<CryptCase> &info) { return std::string(info.param.name); });

// Index 62 of the alphabet is '+', a salt character that some crypt
// implementations refuse; the answer must still come out.
TEST(CryptAnswer, SaltWithPlusGivesAnAnswer) {
  ASSERT_EQ(cryptSalt(62), "+A");
  std::string a = cryptAnswer("secret", 62);
  EXPECT_EQ(a.size(), 11u);
  EXPECT_NE(a, cryptAnswer("secret", 5));
}

struct Sha1Case {
  const char *name;
  uint32_t nonce;
  const char *key;
  const char *prefix;
  const char *digest;
};

class Sha1Answer : public ::testing::TestWithParam<Sha1Case> {};

TEST_P(Sha1Answer, DigestOfPrefixAndKey) {
  const Sha1Case &c = GetParam();
  EXPECT_EQ(sha1Prefix(c.nonce), c.prefix);
  EXPECT_EQ(toHex(sha1Answer(c.key, c.nonce), 40), c.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Kiv, Sha1Answer,
    ::testing::Values(
        Sha1Case{"Nonce5", 5, "secret", "AAAF", "843d653936e1e0a76c3c636223dca85e03c7c92d"},
        Sha1Case{"EveryByte", 0x12345678, "port-key", "S0W4", "e59254ba7374ec115998a10828ef059ae98dd9d3"},
        Sha1Case{"AllOnesEmptyKey", 0xFFFFFFFF, "", "////", "c9b423aa809292b2f3f6fb8379df1e1cce1622e0"}),
    [](const ::testing::TestParamInfo<Sha1Case> &info) { return std::string(info.param.name); });

TEST(KeyList, CryptEntriesArePortAndElevenCharacters) {
  Bytes b = encodeKeyList(KeyKind::kCrypt, {{2, "secret"}, {7, "abcdefgh"}}, 5);
  ASSERT_EQ(b.size(), 28u); // 2 * 12 + 4
  EXPECT_EQ(toHex(b, 4), "51454c02...");
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 16), "2qyCne6YLHU");
  EXPECT_EQ(b[16], 7);
  EXPECT_EQ(std::string(b.begin() + 17, b.end()), "ZgC3wLHa66c");
}

TEST(KeyList, Sha1EntriesArePort16AndTwentyBytes) {
  Bytes b = encodeKeyList(KeyKind::kSha1, {{0x0102, "secret"}}, 5);
  ASSERT_EQ(b.size(), 26u); // 22 + 4
  EXPECT_EQ(toHex(b, 100), "51456c01"
                           "0102"
                           "843d653936e1e0a76c3c636223dca85e03c7c92d");
}

} // namespace
