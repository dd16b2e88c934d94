// FAT card images for tests: made with mkfs.fat, checked with fsck.fat,
// fatlabel and mtools, and patched byte by byte to make damaged ones.
#pragma once

#include <fstream>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs a shell command; its output (stdout and stderr) and exit status.
struct ToolResult {
  int status = -1;
  std::string output;
};

inline ToolResult runTool(const std::string &command) {
  ToolResult r;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    r.output.append(buf, n);
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// mkfs.fat -C path kib with extra options ("-F 16 -S 1024"); true when made.
inline bool makeFatImage(const std::string &path, const std::string &options, int kib) {
  std::remove(path.c_str());
  return runTool("mkfs.fat " + options + " -C '" + path + "' " + std::to_string(kib)).status == 0;
}

inline std::vector<uint8_t> readImageBytes(const std::string &path, int64_t offset, size_t len) {
  std::vector<uint8_t> out(len);
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(len));
  if (static_cast<size_t>(in.gcount()) != len)
    out.clear();
  return out;
}

inline void writeImageBytes(const std::string &path, int64_t offset, const std::vector<uint8_t> &bytes) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A checksum of the whole image, to show that a refused call wrote nothing.
inline std::string imageContents(const std::string &path) {
  return runTool("cksum < '" + path + "'").output;
}

// fsck.fat -n passes without a finding: exit 0 and nothing to fix.
inline bool fsckClean(const std::string &path, std::string *report = nullptr) {
  ToolResult r = runTool("fsck.fat -n '" + path + "'");
  if (report != nullptr)
    *report = r.output;
  return r.status == 0;
}

// The label as fatlabel and as mlabel read it (trailing blanks removed).
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  return s;
}
inline std::string fatlabelOf(const std::string &path) {
  return trimmed(runTool("fatlabel '" + path + "'").output);
}
inline std::string mlabelOf(const std::string &path) {
  std::string out = trimmed(runTool("mlabel -s -i '" + path + "' ::").output);
  const std::string prefix = " Volume label is ";
  return out.rfind(prefix, 0) == 0 ? out.substr(prefix.size()) : out;
}
