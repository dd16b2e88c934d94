// The cache of looked-up translations: what it answers, what it refuses to
// keep, and readers on other threads while it fills and grows.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "vevevadezi/vym/core/text/translation_cache.h"

using vym::text::TranslationCache;

namespace {

const char *kGerman = "Zugriff verweigert";
const char *kFrench = "Accès refusé";

TEST(TranslationCache, AnswersByLanguageAndTextAndKeepsAMissingTranslation) {
  TranslationCache cache;
  const char *text = nullptr;
  EXPECT_FALSE(cache.find("de", "Access denied", &text));
  EXPECT_TRUE(cache.add("de", "Access denied", kGerman));
  EXPECT_TRUE(cache.add("fr", "Access denied", kFrench));
  EXPECT_TRUE(cache.add("de", "No such text", nullptr));
  EXPECT_FALSE(cache.add("de", "Access denied", kFrench)); // the first stays

  struct {
    const char *locale;
    const char *msgid;
    bool found;
    const char *text;
  } cases[] = {
      {"de", "Access denied", true, kGerman},
      {"fr", "Access denied", true, kFrench},
      {"de", "No such text", true, nullptr}, // known to have no translation
      {"it", "Access denied", false, nullptr},
      {"de", "Access", false, nullptr},           // a prefix is another text
      {"d", "eAccess denied", false, nullptr},    // the split between the two counts
      {"de", "Access denied ", false, nullptr},   // so does a longer text
      {"fr", "No such text", false, nullptr},     // missing in one language only
      {nullptr, "Access denied", false, nullptr}, // refused arguments
      {"de", nullptr, false, nullptr},
  };
  for (const auto &c : cases) {
    text = "untouched";
    EXPECT_EQ(c.found, cache.find(c.locale, c.msgid, &text))
        << (c.locale ? c.locale : "-") << " " << (c.msgid ? c.msgid : "-");
    if (c.found) {
      EXPECT_EQ(c.text, text) << c.locale << " " << c.msgid;
    }
  }
  EXPECT_EQ(3u, cache.size());
}

TEST(TranslationCache, KeepsEveryEntryWhileGrowingAndForgetsThemOnClear) {
  TranslationCache cache;
  std::vector<std::string> ids, texts;
  for (int i = 0; i < 1500; ++i) {
    ids.push_back("text " + std::to_string(i));
    texts.push_back("Text " + std::to_string(i));
  }
  for (size_t i = 0; i < ids.size(); ++i)
    ASSERT_TRUE(cache.add(i % 2 ? "de" : "fr", ids[i].c_str(), texts[i].c_str())) << i;
  for (size_t i = 0; i < ids.size(); ++i) {
    const char *text = nullptr;
    ASSERT_TRUE(cache.find(i % 2 ? "de" : "fr", ids[i].c_str(), &text)) << i;
    EXPECT_EQ(texts[i].c_str(), text);
    EXPECT_FALSE(cache.find(i % 2 ? "fr" : "de", ids[i].c_str(), &text)) << i;
  }
  cache.clear();
  const char *text = nullptr;
  EXPECT_FALSE(cache.find("fr", ids[0].c_str(), &text));
  EXPECT_EQ(0u, cache.size());
  EXPECT_TRUE(cache.add("fr", ids[0].c_str(), kFrench));
  EXPECT_TRUE(cache.find("fr", ids[0].c_str(), &text));
  EXPECT_EQ(kFrench, text);
}

// Texts from outside must not grow it without end: a bounded number of
// entries, each of bounded length; what is not kept is simply not found.
TEST(TranslationCache, RefusesEntriesPastItsBounds) {
  TranslationCache cache;
  std::string longText(TranslationCache::kMaxText + 1, 'x');
  std::string longLocale(TranslationCache::kMaxLocale + 1, 'l');
  EXPECT_FALSE(cache.add("de", longText.c_str(), kGerman));
  EXPECT_TRUE(cache.add("de", longText.substr(1).c_str(), kGerman));
  EXPECT_FALSE(cache.add(longLocale.c_str(), "Access denied", kGerman));
  const char *text = nullptr;
  EXPECT_FALSE(cache.find("de", longText.c_str(), &text));
  for (size_t i = cache.size(); i < TranslationCache::kMaxEntries; ++i)
    ASSERT_TRUE(cache.add("de", std::to_string(i).c_str(), nullptr)) << i;
  EXPECT_FALSE(cache.add("de", "one more", nullptr));
  EXPECT_FALSE(cache.find("de", "one more", &text));
  EXPECT_EQ(TranslationCache::kMaxEntries, cache.size());
}

// Readers on other threads while one writer fills the cache through several
// growths: every text they find is the one added for it, and all of them end
// up found.
TEST(TranslationCache, ReadersSeeCompleteEntriesWhileItGrows) {
  TranslationCache cache;
  constexpr int kTexts = 1800;
  std::vector<std::string> ids, texts;
  for (int i = 0; i < kTexts; ++i) {
    ids.push_back("msgid-" + std::to_string(i * 7919));
    texts.push_back("translation of " + ids.back());
  }
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<long> hits{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      long found = 0;
      for (int round = 0; !done.load() || round < 2; ++round) {
        for (int i = t; i < kTexts; i += 3) {
          const char *text = nullptr;
          if (!cache.find("de_DE.UTF-8", ids[i].c_str(), &text))
            continue;
          ++found;
          if (text != texts[i].c_str())
            wrong++;
        }
        if (done.load())
          break;
      }
      hits += found;
    });
  for (int i = 0; i < kTexts; ++i)
    cache.add("de_DE.UTF-8", ids[i].c_str(), texts[i].c_str());
  done = true;
  for (auto &th : readers)
    th.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(hits.load(), 0);
  for (int i = 0; i < kTexts; ++i) {
    const char *text = nullptr;
    ASSERT_TRUE(cache.find("de_DE.UTF-8", ids[i].c_str(), &text)) << i;
    EXPECT_EQ(texts[i].c_str(), text);
  }
}

} // namespace
