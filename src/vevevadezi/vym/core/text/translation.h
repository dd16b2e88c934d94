// The translation lookup through which every text shown to a user passes.
//
// Texts come from gettext's catalogues of the domain "vym" below
// "/romfs/locale" (through appPath). gettext takes its language from the
// process-wide variable LANGUAGE; every catalogue lookup sets it under the
// translation lock, so requests in different languages on different threads
// never see each other's texts. The variable is created once before any
// thread runs (prepareTranslationEnvironment), so switching it later replaces
// one entry of the environment and never moves the environment array under a
// reader. A text is looked up in the catalogues once per language: the
// result is cached, and a cached text is answered without the lock.
#pragma once

// Message catalogues, below the directory by gettext's own rules
// (<language>/LC_MESSAGES/<domain>.mo), inside the web content image.
namespace vym::text {

inline constexpr const char *kLocaleDir = "/romfs/locale";
inline constexpr const char *kTextDomain = "vym";
inline constexpr const char *kTextDomainCodeset = "UTF-8";

// Sets LC_MESSAGES to "C.UTF-8" (in the "C" locale glibc ignores LANGUAGE
// and never translates; LC_NUMERIC stays "C") and creates LANGUAGE, empty,
// when it is missing. Called by start-up before any thread exists; false when
// the locale is refused.
bool prepareTranslationEnvironment();

// Binds the domain "vym" to "/romfs/locale" in UTF-8 and forgets the cached
// texts; false when refused.
bool bindMessageCatalogue();

// The translation of msgid in the calling thread's language (see
// setTranslationLanguage); msgid itself when the thread has no language, the
// catalogue has no translation, or the translation lock could not be taken
// within a second (then a "tryLocking" line goes to standard error). The
// caller never frees the result.
const char *getmuText(const char *msgid);

// The same for the named locale (a locale name as the `language` rows carry
// it, e.g. "de_DE.UTF-8"); null, "", "C" and "POSIX" mean no translation.
const char *getmuText(const char *locale, const char *msgid);

// Sets the calling thread's language for getmuText(msgid); null or "" clears
// it. Names longer than 63 characters clear it too.
void setTranslationLanguage(const char *locale);
// The calling thread's language, "" when none.
const char *translationLanguage();

} // namespace vym::text
