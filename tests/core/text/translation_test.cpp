#include <atomic>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/platform/paths.h"

using namespace vym::platform;
using namespace vym::text;

namespace {

const char kGermanPo[] = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Access denied"
msgstr "Zugriff verweigert"

msgid "Password"
msgstr "Passwort"

msgid "Size"
msgstr "Größe"

msgid "file"
msgid_plural "files"
msgstr[0] "Datei"
msgstr[1] "Dateien"
)";

const char kFrenchPo[] = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Access denied"
msgstr "Accès refusé"
)";

const char kItalianPo[] = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Access denied"
msgstr "Accesso negato"
)";

// Catalogues below a fresh root, compiled with msgfmt as the image build does.
class Translation : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(mkdtemp(dir), nullptr);
    compile("de", kGermanPo, "little");
    compile("fr_FR", kFrenchPo, "little");
    compile("it", kItalianPo, "big");
    setFileSystemRoot(dir);
    prepareTranslationEnvironment();
    ASSERT_TRUE(bindMessageCatalogue());
  }
  void TearDown() override {
    setTranslationLanguage(nullptr);
    setFileSystemRoot("");
    ASSERT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
  }
  std::string localeDir(const char *name) {
    return std::string(dir) + "/romfs/locale/" + name + "/LC_MESSAGES";
  }
  void compile(const char *name, const char *po, const char *endianness) {
    std::string target = localeDir(name);
    ASSERT_EQ(system(("mkdir -p '" + target + "'").c_str()), 0);
    std::string poFile = target + "/vym.po";
    FILE *f = fopen(poFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(po, f);
    fclose(f);
    std::string cmd =
        "msgfmt --endianness=" + std::string(endianness) + " -o '" + target + "/vym.mo' '" + poFile + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  char dir[32] = "/tmp/vym-i18n-XXXXXX";
};

TEST_F(Translation, FindsTheCatalogueByGettextsRulesForTheLocaleName) {
  struct {
    const char *locale;
    const char *text;
  } cases[] = {
      {"de_DE.UTF-8", "Zugriff verweigert"}, // falls back to "de"
      {"de", "Zugriff verweigert"},
      {"de_AT@euro", "Zugriff verweigert"},
      {"fr_FR.UTF-8", "Accès refusé"},   // the directory "fr_FR", without codeset
      {"it_IT.UTF-8", "Accesso negato"}, // a big-endian catalogue
      {"es_ES.UTF-8", "Access denied"},  // no catalogue
      {"fr", "Access denied"},           // less specific than the only French catalogue
      {"C", "Access denied"},
      {"POSIX", "Access denied"},
      {"", "Access denied"},
      {nullptr, "Access denied"},
      {"../../romfs/locale/de", "Access denied"}, // a locale name is no path
  };
  for (const auto &c : cases)
    EXPECT_STREQ(getmuText(c.locale, "Access denied"), c.text) << (c.locale ? c.locale : "(null)");
}

TEST_F(Translation, UntranslatedTextsComeBackAsThemselves) {
  const char *msgid = "No such text";
  EXPECT_EQ(getmuText("de_DE.UTF-8", msgid), msgid);
  EXPECT_EQ(getmuText("de_DE.UTF-8", ""), std::string(""));
  EXPECT_EQ(getmuText("de_DE.UTF-8", nullptr), nullptr);
  EXPECT_STREQ(getmuText("de_DE.UTF-8", "Size"), "Größe");
  EXPECT_STREQ(getmuText("de_DE.UTF-8", "file"), "Datei"); // plural entries by their singular
}

TEST_F(Translation, ThreadLanguageSelectsTheOneArgumentLookup) {
  EXPECT_STREQ(translationLanguage(), "");
  EXPECT_STREQ(getmuText("Password"), "Password");
  setTranslationLanguage("de_DE.UTF-8");
  EXPECT_STREQ(translationLanguage(), "de_DE.UTF-8");
  EXPECT_STREQ(getmuText("Password"), "Passwort");
  std::thread other([] { EXPECT_STREQ(getmuText("Password"), "Password"); });
  other.join();
  setTranslationLanguage(std::string(64, 'x').c_str()); // too long: cleared
  EXPECT_STREQ(getmuText("Password"), "Password");
}

// Requests in different languages at the same time each get their own texts.
TEST_F(Translation, ConcurrentLanguagesDoNotMix) {
  const char *locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "en_EN.UTF-8"};
  const char *expected[] = {"Zugriff verweigert", "Accès refusé", "Accesso negato", "Access denied"};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      setTranslationLanguage(locales[t % 4]);
      for (int i = 0; i < 2000; ++i)
        if (strcmp(getmuText("Access denied"), expected[t % 4]) != 0)
          wrong++;
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Each text is looked up once per language and then answered from the cache:
// switching languages back and forth still gives each its own text.
TEST_F(Translation, CachedTextsFollowTheLanguageOfEachLookup) {
  const char *sequence[][2] = {
      {"de_DE.UTF-8", "Zugriff verweigert"}, {"fr_FR.UTF-8", "Accès refusé"},
      {"es_ES.UTF-8", "Access denied"},      {"de_DE.UTF-8", "Zugriff verweigert"},
      {"it_IT.UTF-8", "Accesso negato"},     {"fr_FR.UTF-8", "Accès refusé"},
      {"de", "Zugriff verweigert"},          {"es_ES.UTF-8", "Access denied"},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto &step : sequence) {
      setTranslationLanguage(step[0]);
      EXPECT_STREQ(getmuText("Access denied"), step[1]) << step[0] << " round " << round;
    }
}

// A text the catalogue does not have comes back as the caller's own pointer
// every time, also once that answer is cached: an earlier caller's buffer may
// be gone or hold another text by then.
TEST_F(Translation, AMissingTextIsAlwaysTheCallersOwn) {
  char first[] = "Not in the catalogue";
  char second[] = "Not in the catalogue";
  EXPECT_EQ(getmuText("de_DE.UTF-8", first), first);
  strcpy(first, "Overwritten buffer!!");
  EXPECT_EQ(getmuText("de_DE.UTF-8", second), second);
  EXPECT_STREQ(getmuText("de_DE.UTF-8", second), "Not in the catalogue");
  // A translated text is the catalogue's, whatever buffer asked.
  char size[] = "Size";
  EXPECT_STREQ(getmuText("de_DE.UTF-8", size), "Größe");
  EXPECT_NE(getmuText("de_DE.UTF-8", size), size);
}

// Binding the catalogues anew forgets what was cached from the old ones.
TEST_F(Translation, BindingAgainForgetsTheCachedTexts) {
  EXPECT_STREQ(getmuText("de_DE.UTF-8", "Password"), "Passwort");
  EXPECT_STREQ(getmuText("de_DE.UTF-8", "Kennwort"), "Kennwort");
  char other[] = "/tmp/vym-i18n-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  std::string target = std::string(other) + "/romfs/locale/de/LC_MESSAGES";
  ASSERT_EQ(system(("mkdir -p '" + target + "'").c_str()), 0);
  std::string po = target + "/vym.po";
  FILE *f = fopen(po.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        "msgid \"Password\"\nmsgstr \"Kennwort\"\n\nmsgid \"Kennwort\"\nmsgstr \"Passwort\"\n",
        f);
  fclose(f);
  ASSERT_EQ(system(("msgfmt -o '" + target + "/vym.mo' '" + po + "'").c_str()), 0);
  setFileSystemRoot(other);
  ASSERT_TRUE(bindMessageCatalogue());
  EXPECT_STREQ(getmuText("de_DE.UTF-8", "Password"), "Kennwort");
  EXPECT_STREQ(getmuText("de_DE.UTF-8", "Kennwort"), "Passwort");
  EXPECT_EQ(system((std::string("rm -rf ") + other).c_str()), 0);
}

// Many threads and many texts in two languages at once, so that the cache
// grows while others read it: every answer is the text of its own language.
TEST_F(Translation, ConcurrentReadersWhileTheCacheFills) {
  constexpr int kTexts = 600;
  std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
  for (int i = 0; i < kTexts; ++i)
    po += "\nmsgid \"text " + std::to_string(i) + "\"\nmsgstr \"Text " + std::to_string(i) + "\"\n";
  compile("nl", po.c_str(), "little");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      setTranslationLanguage(t % 2 ? "nl_NL.UTF-8" : "es_ES.UTF-8");
      for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kTexts; ++i) {
          int n = (i * 7 + t * 101) % kTexts;
          std::string msgid = "text " + std::to_string(n);
          std::string expected = t % 2 ? "Text " + std::to_string(n) : msgid;
          if (expected != getmuText(msgid.c_str()))
            wrong++;
        }
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Translation, ACorruptCatalogueTranslatesNothing) {
  std::string target = localeDir("pt");
  ASSERT_EQ(system(("mkdir -p '" + target + "'").c_str()), 0);
  FILE *f = fopen((target + "/vym.mo").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("\xde\x12\x04\x95 this is no catalogue", f);
  fclose(f);
  EXPECT_STREQ(getmuText("pt_PT.UTF-8", "Access denied"), "Access denied");
}

} // namespace
