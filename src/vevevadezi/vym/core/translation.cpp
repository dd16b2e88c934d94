#include "vevevadezi/vym/core/translation.h"

#include <ctype.h>
#include <errno.h>
#include <memory>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unordered_map>
#include <vector>

#include "vevevadezi/vym/core/message_catalogue.h"
#include "vevevadezi/vym/core/paths.h"
#include "vevevadezi/vym/core/task.h"

namespace {
const char kLocaleDir[] = "/romfs/locale";
const char kCatalogueFile[] = "/LC_MESSAGES/vym.mo";
constexpr size_t kMaxLocaleName = 63;
constexpr int kLockWaitSeconds = 1;

// The translation lock: every lookup, and the catalogue cache it fills.
pthread_mutex_t translationLock = PTHREAD_MUTEX_INITIALIZER;

// The lock is held only for a lookup (and once per language for loading its
// catalogue), so a second is plenty; a wall-clock step at worst shortens the
// wait and leaves one text untranslated.
bool lockTranslations() {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kLockWaitSeconds;
  int rc;
  do {
    rc = pthread_mutex_timedlock(&translationLock, &deadline);
  } while (rc == EINTR);
  return rc == 0;
}

// Catalogues by root and locale name; null when no catalogue was found. Never
// freed: translated texts point into the catalogues, and threads may still
// translate while the process exits.
using CatalogueCache = std::unordered_map<std::string, std::unique_ptr<MessageCatalogue>>;
CatalogueCache &catalogueCache() {
  static CatalogueCache *cache = new CatalogueCache();
  return *cache;
}

thread_local char threadLanguage[kMaxLocaleName + 1];

bool translatable(const char *locale) {
  if (locale == nullptr || locale[0] == '\0' || locale[0] == '.')
    return false;
  if (strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0)
    return false;
  // The name becomes a directory name: it may not climb or descend.
  return strchr(locale, '/') == nullptr && strlen(locale) <= kMaxLocaleName;
}

// gettext's normalised codeset: letters and digits only, lower case, and "iso"
// before a codeset of digits only ("UTF-8" -> "utf8", "8859-1" -> "iso88591").
std::string normalizedCodeset(const std::string &codeset) {
  std::string out;
  bool onlyDigits = true;
  for (unsigned char c : codeset) {
    if (isalnum(c)) {
      onlyDigits = onlyDigits && isdigit(c);
      out += static_cast<char>(tolower(c));
    }
  }
  return onlyDigits ? "iso" + out : out;
}

// The directory names gettext tries for a locale name
// language[_territory][.codeset][@modifier], most specific first.
std::vector<std::string> localeCandidates(const std::string &locale) {
  std::string rest = locale, modifier, codeset, territory;
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    modifier = rest.substr(at);
    rest.erase(at);
  }
  size_t dot = rest.find('.');
  if (dot != std::string::npos) {
    codeset = rest.substr(dot + 1);
    rest.erase(dot);
  }
  size_t underscore = rest.find('_');
  if (underscore != std::string::npos) {
    territory = rest.substr(underscore);
    rest.erase(underscore);
  }
  std::string normalized = codeset.empty() ? std::string() : normalizedCodeset(codeset);
  bool hasNormalized = !normalized.empty() && normalized != codeset;

  enum { kNormCodeset = 1, kCodeset = 2, kTerritory = 4, kModifier = 8 };
  int mask = (hasNormalized ? kNormCodeset : 0) | (codeset.empty() ? 0 : kCodeset) |
             (territory.empty() ? 0 : kTerritory) | (modifier.empty() ? 0 : kModifier);
  std::vector<std::string> names;
  for (int combo = mask; combo >= 0; --combo) {
    if ((combo & ~mask) != 0 || ((combo & kCodeset) && (combo & kNormCodeset)))
      continue;
    std::string name = rest;
    if (combo & kTerritory)
      name += territory;
    if (combo & kCodeset)
      name += "." + codeset;
    if (combo & kNormCodeset)
      name += "." + normalized;
    if (combo & kModifier)
      name += modifier;
    names.push_back(name);
  }
  return names;
}

// Under the translation lock.
const MessageCatalogue *catalogueFor(const char *locale) {
  std::string root = appPath(kLocaleDir);
  std::string key = root + '\n' + locale;
  CatalogueCache &cache = catalogueCache();
  auto found = cache.find(key);
  if (found != cache.end())
    return found->second.get();

  std::unique_ptr<MessageCatalogue> catalogue;
  for (const std::string &name : localeCandidates(locale)) {
    auto candidate = std::make_unique<MessageCatalogue>();
    if (loadMessageCatalogueFile(root + "/" + name + kCatalogueFile, candidate.get())) {
      catalogue = std::move(candidate);
      break;
    }
  }
  const MessageCatalogue *result = catalogue.get();
  cache.emplace(std::move(key), std::move(catalogue));
  return result;
}
} // namespace

const char *getmuText(const char *locale, const char *msgid) {
  if (msgid == nullptr || !translatable(locale))
    return msgid;
  if (!lockTranslations()) {
    fprintf(stderr, "%s(%s) task:%s tryLocking....\n", "getmuText", msgid, currentTaskName());
    return msgid;
  }
  const MessageCatalogue *catalogue = catalogueFor(locale);
  const char *text = catalogue ? catalogue->lookup(msgid) : nullptr;
  pthread_mutex_unlock(&translationLock);
  return text ? text : msgid;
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
