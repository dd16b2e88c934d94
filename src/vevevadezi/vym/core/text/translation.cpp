#include "vevevadezi/vym/core/text/translation.h"

#include <libintl.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "vevevadezi/vym/core/runtime/mutex_wait.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/text/translation_cache.h"
#include "vevevadezi/vym/platform/paths.h"

// gettext's catalogue counter: raising it drops the translations gettext has
// cached, which it must after LANGUAGE changed.
namespace vym::text {

extern "C" int _nl_msg_cat_cntr;

namespace {
constexpr size_t kMaxLocaleName = 63;
constexpr int kLockWaitMs = 1000;

// The translation lock: every lookup and the LANGUAGE it depends on.
pthread_mutex_t translationLock = PTHREAD_MUTEX_INITIALIZER;
// The locale LANGUAGE holds now; under the lock.
char activeLanguage[kMaxLocaleName + 1];

thread_local char threadLanguage[kMaxLocaleName + 1];

// The lock is held only for one lookup, so a second is plenty.
bool lockTranslations() {
  return runtime::lockWithin(&translationLock, kLockWaitMs);
}

// Every text once per language: a page's literals are looked up without the
// lock after the first time. Filled under the lock; never destroyed, since
// connection threads may still read it while the process ends.
TranslationCache &translationCache() {
  static TranslationCache *cache = new TranslationCache;
  return *cache;
}

// Forgets the cached texts, after which lookups ask the catalogues again.
void forgetTranslations() {
  if (lockTranslations()) {
    translationCache().clear();
    pthread_mutex_unlock(&translationLock);
  }
}

bool translatable(const char *locale) {
  if (locale == nullptr || locale[0] == '\0' || locale[0] == '.')
    return false;
  if (strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0)
    return false;
  // gettext turns the name into a directory name: it may not climb or descend.
  return strchr(locale, '/') == nullptr && strlen(locale) <= kMaxLocaleName;
}
} // namespace

bool prepareTranslationEnvironment() {
  if (getenv("LANGUAGE") == nullptr)
    setenv("LANGUAGE", "", 0);
  bool set = setlocale(LC_MESSAGES, "C.UTF-8") != nullptr;
  forgetTranslations();
  return set;
}

bool bindMessageCatalogue() {
  std::string dir = platform::appPath(kLocaleDir);
  // Bound and forgotten under the lock: no lookup in between caches a text of
  // the catalogues bound before.
  if (!lockTranslations())
    return false;
  bool bound = bindtextdomain(kTextDomain, dir.c_str()) != nullptr &&
               bind_textdomain_codeset(kTextDomain, kTextDomainCodeset) != nullptr &&
               textdomain(kTextDomain) != nullptr;
  translationCache().clear();
  pthread_mutex_unlock(&translationLock);
  return bound;
}

const char *getmuText(const char *locale, const char *msgid) {
  // gettext answers "" with the catalogue's header, which is no translation.
  if (msgid == nullptr || msgid[0] == '\0' || !translatable(locale))
    return msgid;
  const char *cached = nullptr;
  if (translationCache().find(locale, msgid, &cached)) {
    return cached != nullptr ? cached : msgid;
  }
  if (!lockTranslations()) {
    fprintf(stderr, "%s(%s) task:%s tryLocking....\n", "getmuText", msgid, runtime::currentTaskName());
    return msgid;
  }
  if (strcmp(activeLanguage, locale) != 0) {
    setenv("LANGUAGE", locale, 1);
    ++_nl_msg_cat_cntr;
    strcpy(activeLanguage, locale);
  }
  const char *text = dgettext(kTextDomain, msgid);
  // gettext answers a text it has no translation for with the pointer it was
  // given, which is the caller's and may not outlive the call.
  translationCache().add(locale, msgid, text != msgid ? text : nullptr);
  pthread_mutex_unlock(&translationLock);
  return text;
}

const char *getmuText(const char *msgid) {
  return getmuText(threadLanguage, msgid);
}

void setTranslationLanguage(const char *locale) {
  threadLanguage[0] = '\0';
  if (locale != nullptr && strlen(locale) <= kMaxLocaleName)
    strcpy(threadLanguage, locale);
}

const char *translationLanguage() {
  return threadLanguage;
}

} // namespace vym::text
