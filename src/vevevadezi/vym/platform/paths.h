// The file-system root seam.
//
// Every appliance path ("/etc/params.dat", "/flash/...", "/dev/gpio", ...) goes
// through appPath() before it reaches a system call. On the appliance the root is
// empty and paths stay as they are; in the simulated box (and in tests) they
// resolve below one root directory, given by the environment variable VYM_ROOT.
// Nothing else in the daemon joins a root to a path.
#pragma once

#include <string>

// Name of the environment variable that holds the root directory.
namespace vym::platform {

extern const char *const kRootEnvVariable;

// Reads the root from the environment. Called once by start-up before any thread
// runs; tests call setFileSystemRoot instead.
void initFileSystemRoot();

// Replaces the root ("" for the appliance's own paths). Not for use while other
// threads resolve paths.
void setFileSystemRoot(const std::string &root);

// The current root, "" on the appliance.
const std::string &fileSystemRoot();

// Maps an absolute appliance path to the path the process must open.
std::string appPath(const char *path);
inline std::string appPath(const std::string &path) {
  return appPath(path.c_str());
}

// True when the root directory marks the box as simulated (the file
// "/sim/box" exists below it). Only then are the simulated drivers chosen.
bool isSimulatedBox();

} // namespace vym::platform
