// The translation lookup through which every text shown to a user passes.
//
// The catalogues are those of the domain "vym" below "/romfs/locale" (through
// appPath), found by gettext's rules for a locale name: for "de_DE.UTF-8" the
// first of de_DE.UTF-8, de_DE.utf8, de_DE, de.UTF-8, de.utf8 and de whose
// directory holds LC_MESSAGES/vym.mo. A catalogue is loaded on first use and
// kept for the life of the process, so a returned text never goes away.
//
// The language is chosen per call, or per thread for the callers that do not
// name one: nothing here reads or changes the process environment, so requests
// in different languages on different threads never see each other's texts.
#pragma once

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
