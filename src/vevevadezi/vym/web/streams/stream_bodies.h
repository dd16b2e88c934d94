// The page bodies of the server core that stream tasks write: a file copied
// as it is, a directory listing, and the two parameter lists for download.
// Each takes an HtmlFileStream (made with the path) and runs on its thread.
#pragma once

#include <string>
#include <sys/stat.h>

#include "vevevadezi/vym/core/runtime/html_stream.h"

namespace vym::params {
class ParamTable;
} // namespace vym::params

namespace vym::web {

// The ten characters of a long listing's mode column.
std::string modeText(mode_t mode);

// Copies the file at the stream's path when others may read it (mode bit
// 0004); else writes the translation of "Access denied". A file that cannot
// be opened is answered the same way.
void streamFileBody(runtime::HtmlStream &stream);

// Lists the directory at the stream's path ("/" without one) as an HTML table,
// sorted by name, with links to its subdirectories ("dir?path") and files
// ("file?path"). Names are shown HTML-escaped and linked percent-encoded. The
// listing resolves the entries against a descriptor of the directory: it
// never changes the process's working directory.
void streamDirectoryBody(runtime::HtmlStream &stream);

// The parameter lists of the downloads; the stream's path is the parameter
// file, which must exist. One line " name = value" per parameter, names
// aligned. The plain list holds every parameter that is neither hidden,
// read-only, kept from SNMP nor volatile ("\r\n" line ends); the hidden list
// every one that is not hidden but kept from SNMP or volatile (the volatile
// ones end in " (temporarily)\n").
void streamParameterList(runtime::HtmlStream &stream, const params::ParamTable &table);
void streamHiddenList(runtime::HtmlStream &stream, const params::ParamTable &table);
// The same over the daemon's parameter table.
void streamParameterList(runtime::HtmlStream &stream);
void streamHiddenList(runtime::HtmlStream &stream);

} // namespace vym::web
