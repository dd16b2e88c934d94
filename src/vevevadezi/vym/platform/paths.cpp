#include "vevevadezi/vym/platform/paths.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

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

// The path with its "." and ".." components resolved as the kernel resolves
// them at "/": ".." never climbs above the root. Repeated slashes fold; a
// trailing slash stays.
std::string lexicallyBelowRoot(const char *path) {
  std::string out;
  const char *p = path;
  while (*p != '\0') {
    while (*p == '/')
      ++p;
    const char *end = p;
    while (*end != '\0' && *end != '/')
      ++end;
    std::string_view part(p, static_cast<size_t>(end - p));
    if (part == "..")
      out.erase(out.empty() ? 0 : out.rfind('/'));
    else if (!part.empty() && part != ".")
      out.append("/").append(part);
    p = end;
  }
  size_t length = strlen(path);
  if (out.empty() || (length > 1 && path[length - 1] == '/'))
    out += '/';
  return out;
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
  // In the simulated box "/" is the root directory: no path may name
  // anything above it, as none can on the appliance.
  return rootDir + lexicallyBelowRoot(path);
}

bool isSimulatedBox() {
  return !rootDir.empty() && access(appPath("/sim/box").c_str(), F_OK) == 0;
}

} // namespace vym::platform
