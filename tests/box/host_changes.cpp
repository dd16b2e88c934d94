#include "host_changes.h"

#include <dirent.h>
#include <sstream>
#include <string.h>

#include "box_harness.h"

namespace {

struct Call {
  std::string name;
  std::vector<std::string> args;
};

// Splits "name(arg, arg, ...) = result" into the name and the top-level
// arguments. Strings, brackets and the "<path>" decorations of -y nest.
bool parseCall(const std::string &line, Call &call) {
  size_t pos = 0;
  while (pos < line.size() && (isdigit(static_cast<unsigned char>(line[pos])) || line[pos] == ' '))
    ++pos; // the pid column of a trace without -ff
  size_t nameStart = pos;
  while (pos < line.size() && (isalnum(static_cast<unsigned char>(line[pos])) || line[pos] == '_'))
    ++pos;
  if (pos == nameStart || pos >= line.size() || line[pos] != '(')
    return false;
  call.name = line.substr(nameStart, pos - nameStart);
  call.args.clear();
  ++pos;
  std::string current;
  int depth = 0;
  bool inString = false;
  for (; pos < line.size(); ++pos) {
    char c = line[pos];
    if (inString) {
      current.push_back(c);
      if (c == '\\' && pos + 1 < line.size())
        current.push_back(line[++pos]);
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      if (depth == 0 && c == ')')
        break;
      --depth;
    } else if (c == ',' && depth == 0) {
      call.args.push_back(current);
      current.clear();
      if (pos + 1 < line.size() && line[pos + 1] == ' ')
        ++pos;
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty())
    call.args.push_back(current);
  return true;
}

// The text of a quoted strace string argument (escapes decoded); false when
// the argument is no string (NULL, a number).
bool decodeString(const std::string &arg, std::string &out) {
  size_t start = arg.find('"');
  if (start == std::string::npos)
    return false;
  out.clear();
  for (size_t i = start + 1; i < arg.size(); ++i) {
    char c = arg[i];
    if (c == '"')
      return true;
    if (c != '\\' || i + 1 >= arg.size()) {
      out.push_back(c);
      continue;
    }
    char e = arg[++i];
    switch (e) {
    case 'n':
      out.push_back('\n');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 'x':
      if (i + 2 < arg.size()) {
        out.push_back(static_cast<char>(strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16)));
        i += 2;
      }
      break;
    default:
      if (e >= '0' && e <= '7') {
        size_t digits = 1;
        while (digits < 3 && i + digits < arg.size() && arg[i + digits] >= '0' && arg[i + digits] <= '7')
          ++digits;
        out.push_back(static_cast<char>(strtol(arg.substr(i, digits).c_str(), nullptr, 8)));
        i += digits - 1;
      } else {
        out.push_back(e);
      }
    }
  }
  return true;
}

// The directory a descriptor argument stands for: the -y decoration
// ("AT_FDCWD</dir>", "3</dir>"); without one, the working directory (the root).
std::string directoryOf(const std::string &fdArg, const TraceRules &rules) {
  size_t open = fdArg.find('<');
  size_t close = fdArg.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close <= open)
    return rules.root;
  return fdArg.substr(open + 1, close - open - 1);
}

bool startsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool allowed(const std::string &path, const TraceRules &rules) {
  if (path == rules.root || startsWith(path, rules.root + "/"))
    return true;
  for (const std::string &e : rules.exact)
    if (path == e)
      return true;
  for (const std::string &p : rules.prefixes)
    if (startsWith(path, p))
      return true;
  return false;
}

bool writesFile(const std::string &flags) {
  for (const char *f : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
    if (flags.find(f) != std::string::npos)
      return true;
  return false;
}

bool clockQueryOnly(const std::string &timex) {
  return timex.find("modes=0,") != std::string::npos || timex.find("modes=0}") != std::string::npos;
}

} // namespace

std::string normalisedPath(const std::string &path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string &p : parts)
    out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string hostChangeInTraceLine(const std::string &line, const TraceRules &rules) {
  Call call;
  if (!parseCall(line, call))
    return std::string();
  const std::string &n = call.name;
  auto arg = [&](size_t i) { return i < call.args.size() ? call.args[i] : std::string(); };

  if (n == "settimeofday" || n == "clock_settime" || n == "stime" || n == "sethostname" ||
      n == "setdomainname")
    return "changes the host: " + line;
  if ((n == "adjtimex" && !clockQueryOnly(arg(0))) || (n == "clock_adjtime" && !clockQueryOnly(arg(1))))
    return "changes the host clock: " + line;

  // (directory argument or -1, path argument) of every path the call changes.
  std::vector<std::pair<int, int>> targets;
  if (n == "open") {
    if (writesFile(arg(1)))
      targets.push_back({-1, 0});
  } else if (n == "openat" || n == "openat2") {
    if (writesFile(arg(2)))
      targets.push_back({0, 1});
  } else if (n == "creat" || n == "mkdir" || n == "rmdir" || n == "unlink" || n == "truncate" ||
             n == "chmod" || n == "chown" || n == "lchown" || n == "mknod" || n == "utime" || n == "utimes" ||
             n == "chdir") {
    targets.push_back({-1, 0});
  } else if (n == "mkdirat" || n == "unlinkat" || n == "fchmodat" || n == "fchmodat2" || n == "fchownat" ||
             n == "mknodat" || n == "utimensat" || n == "futimesat") {
    targets.push_back({0, 1});
  } else if (n == "rename") {
    targets = {{-1, 0}, {-1, 1}};
  } else if (n == "link" || n == "symlink") {
    targets.push_back({-1, 1});
  } else if (n == "renameat" || n == "renameat2") {
    targets = {{0, 1}, {2, 3}};
  } else if (n == "linkat") {
    targets.push_back({2, 3});
  } else if (n == "symlinkat") {
    targets.push_back({1, 2});
  } else if (n == "fchdir") {
    std::string dir = directoryOf(arg(0), rules);
    return allowed(normalisedPath(dir), rules) ? std::string() : "leaves the box root: " + line;
  } else if (n == "bind") {
    size_t at = arg(1).find("sun_path=\"");
    std::string path;
    if (at == std::string::npos || !decodeString(arg(1).substr(at), path))
      return std::string(); // no socket path, or an abstract name
    std::string full = normalisedPath(path[0] == '/' ? path : rules.root + "/" + path);
    return allowed(full, rules) ? std::string() : "binds a socket outside the box root: " + line;
  }

  for (const auto &[dirArg, pathArg] : targets) {
    std::string path;
    if (!decodeString(arg(static_cast<size_t>(pathArg)), path))
      continue; // e.g. utimensat on a descriptor
    std::string base = dirArg < 0 ? rules.root : directoryOf(arg(static_cast<size_t>(dirArg)), rules);
    std::string full = normalisedPath(path.size() && path[0] == '/' ? path : base + "/" + path);
    if (!allowed(full, rules))
      return "changes " + full + ": " + line;
  }
  return std::string();
}

std::vector<std::string> hostChangesInTrace(const std::string &dir, const TraceRules &rules) {
  std::vector<std::string> changes;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return {"cannot read the trace directory " + dir};
  std::vector<std::string> files;
  while (struct dirent *e = readdir(d))
    if (strncmp(e->d_name, "trace", 5) == 0)
      files.push_back(e->d_name);
  closedir(d);
  if (files.empty())
    changes.push_back("no trace files in " + dir);
  for (const std::string &file : files) {
    std::istringstream lines(readTextFile(dir + "/" + file));
    std::string line;
    while (std::getline(lines, line)) {
      std::string change = hostChangeInTraceLine(line, rules);
      if (!change.empty())
        changes.push_back(file + ": " + change);
    }
  }
  return changes;
}
