#include "vevevadezi/vym/platform/paths.h"

#include <stdlib.h>
#include <unistd.h>

namespace vym::platform {

const char *const kRootEnvVariable = "VYM_ROOT";

namespace {
std::string rootDir;

// A trailing slash would double the separator of every joined path.
std::string trimmedRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root == "/" ? std::string() : root;
}
} // namespace

void initFileSystemRoot() {
  const char *value = getenv(kRootEnvVariable);
  rootDir = trimmedRoot(value ? value : "");
}

void setFileSystemRoot(const std::string &root) {
  rootDir = trimmedRoot(root);
}

const std::string &fileSystemRoot() {
  return rootDir;
}

std::string appPath(const char *path) {
  if (rootDir.empty() || path == nullptr || path[0] != '/')
    return path ? std::string(path) : std::string();
  return rootDir + path;
}

bool isSimulatedBox() {
  return !rootDir.empty() && access(appPath("/sim/box").c_str(), F_OK) == 0;
}

} // namespace vym::platform
