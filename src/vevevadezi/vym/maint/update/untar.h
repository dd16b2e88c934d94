// The tar unpacker of software packages: a ustar (or v7) stream of 512-byte
// header blocks, each followed by its data in whole blocks, unpacked onto
// the box's file system (appliance paths, resolved through appPath).
//
// Names change on the way: "/flash/vym.cramfs" becomes "/tmp/tmp.cramfs"
// (the web image waiting to be installed) and "/flash/lib" with everything
// below it moves to "/tmp/lib". A relative name counts from "/".
//
// The package is admin input that runs as root, so the unpacker is careful:
// fields are read within their bounds, an entry whose name or link target
// holds a ".." component or names one of the caller's reserved places (its
// staging and commit paths, TarTarget) is refused, and no entry is written
// through a symbolic link, neither one that this run created nor one that
// already stands on the way to it. A link as the entry's last component is
// replaced, never followed: files open with O_NOFOLLOW, and a directory
// entry where a link stands (one an earlier package left, say) replaces the
// link with a directory, which the entries below it then go into. An archive is whole only when every entry
// has all its data and the end-of-archive blocks (two zero blocks) follow the last one. GNU long names and
// link names ('L', 'K') are taken; other extension headers ('x', 'g', 'V', ...) are skipped with their data.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace vym::maint {

constexpr size_t kTarBlock = 512;

// An octal header field: leading blanks, at least one octal digit, then only
// blanks up to the field's end or a NUL. False for anything else.
bool parseTarOctal(const uint8_t *field, size_t width, uint64_t *value);

// The appliance path an archive name is unpacked to; "" for a name that is
// refused (empty, or with a ".." component).
std::string mapTarName(const std::string &name);

// Entries at or below the appliance path `from` (after the renaming above)
// are written at the same names below `to`, a place that the caller makes
// afresh and moves in once everything succeeded.
struct TarStage {
  std::string from;
  std::string to;
};

// Where an unpacking writes: the stages, every other entry in place. No
// entry may name a reserved path or lie below one, nor a stage's place
// (`to`): these belong to the caller, which stages and commits the package
// there. A dry run writes nothing and only applies the checks.
struct TarTarget {
  std::vector<TarStage> stages;
  std::vector<std::string> reserved;
  bool dryRun = false;
};

// Unpacks `length` bytes of fd. The stream is read in pieces of bufferSize
// bytes into buffer; after each piece *percent is the share read so far
// (0..100). With copyFd >= 0 every valid header block is also written there.
// 1 when the whole archive was read and every entry unpacked; 0 when the
// stream ended early (an entry short of its data, no end-of-archive blocks),
// could not be read, or any entry was refused or failed (the entries before
// are still unpacked).
int untarStream(int fd, uint64_t length, uint8_t *buffer, size_t bufferSize, int copyFd, int *percent,
                const TarTarget &target = TarTarget());

// Reads `length` bytes of fd as untarStream to `target` would and applies its
// checks to every entry (names, reserved paths, link targets, writes through
// links, the package's own as the unpacking would make them, entries that can
// never be created, an entry short of its data, an archive without its end
// blocks) without writing anything: 1 when none refuses the package, else 0.
int checkTarStream(int fd, uint64_t length, uint8_t *buffer, size_t bufferSize,
                   const TarTarget &target = TarTarget());

} // namespace vym::maint
