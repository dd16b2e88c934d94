// A software package put in place as a whole, and what a start mends after an
// installation that was cut off (a kill, a power cut).
//
// The package is unpacked with its application staged in kStagedApplication
// and its web image in kStagedWebImage, its header file written to
// kPendingHeaderFile. The switch: the installed application moves aside to
// kReplacedApplication, the staged one takes its place, the header file is
// renamed over software.bin (the one step that commits the package), then the
// old application is removed and the web image moved to where the next mount
// installs it. While the pending header file stands the package is not
// committed, and a start that finds it puts the installed application back;
// once it is gone the new package is whole and a start only finishes what is
// left (the old application removed, the web image moved).
//
// Internal to maint/update: the writer and the start-up's call
// (mendInterruptedInstall in firmware_updater.h) use it.
#pragma once

#include "vevevadezi/vym/core/files/atomic_file.h"
#include "vevevadezi/vym/maint/update/untar.h"

namespace vym::maint {

// Where a package's entries are unpacked (the stages above), with the paths
// no entry may name: the staging and commit paths above and software.bin.
TarTarget packageTarget();

// Removes what an earlier installation staged or moved aside: before a new
// package is written.
void clearStaging();

// Switches to the unpacked package whose header file `header` holds (opened
// at kPendingHeaderFile). True when the package is committed; false when a
// step failed, the installed application then back in its place.
bool switchToPackage(files::AtomicFileWriter &header);

// Drops a package that failed: the staged application and web image, then
// the pending header file (the last, as it marks the package unfinished).
void dropStagedPackage(files::AtomicFileWriter &header);

} // namespace vym::maint
