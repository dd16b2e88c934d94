// The URL of a request as the dispatcher sees it: decoded, with its query
// split off, and normalised to a path that never leaves the directory it is
// looked up in.
#pragma once

namespace vym::web {

// Decodes url in place: '+' becomes a blank, '%' and two hexadecimal digits
// (either case) that byte; '?' ends the path and *query points after it (the
// query stays as it is); '#' ends the path, and a later '?' still starts the
// query. False for a '%' without two hexadecimal digits or a path that does
// not begin with '/'. *query is null without a query.
bool decodeUrl(char *url, char **query);

// Normalises path in place: repeated '/' and the segments "." and ".." are
// dropped (also at the end), so the path never climbs. A language suffix "_xx"
// (x not a digit) at the end or before a '.' is removed and its two
// characters go to lang (the last one wins); without one, a help page
// "/help/helpxx..." names the language. lang is "" when none was found.
void normalizePath(char *path, char lang[3]);

} // namespace vym::web
