// The web content image the build makes: the cramfs checker accepts it, the
// files the daemon looks up below the mount point are in it, and glibc's gettext
// finds the catalogues where the daemon will bind its text domain.
#include "vevevadezi/vym/core/files/web_image_paths.h"
#include "vevevadezi/vym/core/text/translation.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace vym::files;
using namespace vym::text;

namespace {
namespace fs = std::filesystem;

struct RunResult {
  int status = -1; // exit status; -1 when it did not run or died by a signal
  std::string output;
};

// Runs a program with exactly the given arguments and environment and collects
// its standard output. posix_spawn keeps this safe in a process with threads.
RunResult runProgram(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  RunResult result;
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (const std::string &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return result;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0)
      result.output.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> minimalEnvironment() {
  return {"PATH=/usr/bin:/bin", "LC_ALL=C"};
}

class WebImageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "vym-web-image-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      return;
    tempDir = pattern;
    // The checker extracts into a directory that it creates itself.
    extractDir = tempDir / "romfs";
    RunResult r = runProgram({VYM_FSCK_CRAMFS, "--extract=" + extractDir.string(), VYM_WEB_IMAGE},
                             minimalEnvironment());
    extractStatus = r.status;
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!tempDir.empty())
      fs::remove_all(tempDir, ignored);
  }

  // Where an appliance path below the mount point lies in the extracted image.
  static fs::path extracted(const std::string &appliancePath) {
    std::string prefix = kWebImageMountPoint;
    EXPECT_EQ(appliancePath.compare(0, prefix.size(), prefix), 0) << appliancePath;
    return extractDir.string() + appliancePath.substr(prefix.size());
  }

  static inline fs::path tempDir;
  static inline fs::path extractDir;
  static inline int extractStatus = -1;
};

TEST_F(WebImageTest, CheckerAcceptsImage) {
  RunResult check = runProgram({VYM_FSCK_CRAMFS, VYM_WEB_IMAGE}, minimalEnvironment());
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(extractStatus, 0) << "fsck.cramfs could not extract " << VYM_WEB_IMAGE;
}

TEST_F(WebImageTest, HoldsTheFilesTheDaemonLooksUp) {
  ASSERT_EQ(extractStatus, 0);
  const std::string templates = kTemplateDir;
  const std::string catalogue = std::string(kLocaleDir) + "/de/LC_MESSAGES/" + kTextDomain + ".mo";
  const std::string cases[] = {
      // The page for the URL "/": a directory, so its index file.
      templates + "/" + kDirectoryIndexName + kTemplateExtensions[0],
      templates + kWaitPage,
      templates + kHelpPagePrefix + "en" + kHelpPageSuffix,
      kUsbIdsFile,
      catalogue,
  };
  for (const std::string &path : cases) {
    fs::path file = extracted(path);
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(file, ec)) << path << " is missing from the image";
    EXPECT_GT(fs::file_size(file, ec), 0u) << path << " is empty";
  }
}

TEST_F(WebImageTest, NothingButContentIsPacked) {
  ASSERT_EQ(extractStatus, 0);
  // The build files and catalogue sources stay out of the image.
  for (const char *name : {"CMakeLists.txt", "make_image.cmake", "po"}) {
    std::error_code ec;
    EXPECT_FALSE(fs::exists(extractDir / name, ec)) << name;
  }
}

TEST_F(WebImageTest, GettextFindsTheCataloguesBelowTheLocaleDirectory) {
  ASSERT_EQ(extractStatus, 0);
  struct Case {
    const char *language;
    const char *msgid;
    const char *expected;
  };
  const Case cases[] = {
      {"de", "Please wait", "Bitte warten"},
      // UTF-8 text survives the domain's codeset.
      {"de", "The USB device server is running.", "Der USB-Ger\xc3\xa4teserver l\xc3\xa4uft."},
      // A region variant falls back to the language's catalogue.
      {"de_AT", "Help", "Hilfe"},
      // No translation: the text stays as it is.
      {"de", "No such text in any catalogue", "No such text in any catalogue"},
      {"xx", "Help", "Help"},
  };
  const std::string localeDir = extracted(kLocaleDir).string();
  for (const Case &c : cases) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8",
                                    std::string("LANGUAGE=") + c.language, "TEXTDOMAINDIR=" + localeDir};
    RunResult r = runProgram({VYM_GETTEXT_PROGRAM, "-d", kTextDomain, c.msgid}, env);
    EXPECT_EQ(r.status, 0) << c.language << " " << c.msgid;
    EXPECT_EQ(r.output, c.expected) << c.language << " " << c.msgid;
  }
}

} // namespace
