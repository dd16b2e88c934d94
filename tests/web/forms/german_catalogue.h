// The German catalogue of the content image, compiled with msgfmt below a test
// root as the image build does, bound, and made the calling thread's language
// for the scope; English again at its end.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string>

#include "support/temp_root.h"
#include "vevevadezi/vym/core/text/translation.h"

class GermanPages {
public:
  explicit GermanPages(const TempRoot &root) {
    root.makeDir("/romfs/locale/de/LC_MESSAGES");
    std::string po = std::string(VYM_WEB_TEST_DIR) + "/../../content/po/de.po";
    std::string cmd = "msgfmt -o '" + root.host("/romfs/locale/de/LC_MESSAGES/vym.mo") + "' '" + po + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    vym::text::prepareTranslationEnvironment();
    EXPECT_TRUE(vym::text::bindMessageCatalogue());
    vym::text::setTranslationLanguage("de_DE.UTF-8");
  }
  // In the "C" locale glibc ignores LANGUAGE again: the system's own messages
  // (strerror) of later tests stay English.
  ~GermanPages() {
    vym::text::setTranslationLanguage(nullptr);
    setlocale(LC_MESSAGES, "C");
  }
  GermanPages(const GermanPages &) = delete;
  GermanPages &operator=(const GermanPages &) = delete;
};
