// The bodies of the streamed pages: the directory listing over a fixture of
// every kind of entry (names that would break HTML or links included), the
// file copy with its permission check, and the parameter lists.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_root.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/streams/stream_bodies.h"

using vym::runtime::HtmlFileStream;
#include "support/pipe_text.h"

using vym::runtime::HtmlStream;

namespace {

std::string streamed(const char *name, const std::string &path, HtmlStream::Body body) {
  int result = HtmlStream::launch(new HtmlFileStream(name, path.c_str()), body);
  EXPECT_GT(result, 0);
  return result > 0 ? readAll(result >> 8) : std::string();
}

const vym::params::ParamTable *listedTable = nullptr;

class StreamBodies : public ::testing::Test {
protected:
  void SetUp() override {
    char made[] = "/tmp/vym-streams-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(made));
    dir = made;
  }
  void TearDown() override { system(("rm -rf '" + dir + "'").c_str()); }
  void file(const std::string &name, mode_t mode, const std::string &content = "text\n") {
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    close(fd);
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  std::string dir;
};

TEST_F(StreamBodies, ModeTextOfALongListing) {
  struct {
    mode_t mode;
    const char *text;
  } cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},  {S_IFDIR | 0755, "drwxr-xr-x"},  {S_IFLNK | 0777, "lrwxrwxrwx"},
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 04644, "-rwSr--r--"}, {S_IFREG | 02750, "-rwxr-s---"},
      {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01776, "drwxrwxrwT"}, {S_IFIFO | 0600, "prw-------"},
      {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFCHR | 0666, "crw-rw-rw-"},  {S_IFBLK | 0660, "brw-rw----"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.text, vym::web::modeText(c.mode)) << std::oct << c.mode;
}

TEST_F(StreamBodies, DirectoryListingOfEveryKindOfEntry) {
  file("open.txt", 0644);
  file("secret.txt", 0600);
  file("setuid", 04755);
  file("a<b>&\"c\"?d#e f", 0644);
  ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0755));
  ASSERT_EQ(0, symlink((dir + "/sub").c_str(), (dir + "/tosub").c_str()));
  ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", dir.c_str());
  ASSERT_EQ(0, bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr));
  char cwdBefore[4096];
  ASSERT_NE(nullptr, getcwd(cwdBefore, sizeof cwdBefore));

  std::string page = streamed("DirStream", dir, vym::web::streamDirectoryBody);
  close(sock);

  EXPECT_EQ(0u, page.find("<hr><h3>File System Info</h3>\n<h3>" + dir + "</h3>\n")) << page;
  std::string parent = dir.substr(0, dir.rfind('/'));
  EXPECT_NE(page.find("<a href=\"dir?" + (parent.empty() ? "/" : parent) + "\">&lt;parent directory&gt;</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(
      page.find("<td><a href=\"file?" + dir + "/open.txt\" style=\"color:darkgreen;\">open.txt</a></td>"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<td><a href=\"dir?" + dir + "/sub\" style=\"color:darkblue;\">sub</a></td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td><a href=\"dir?" + dir + "/sub\" style=\"color:darkblue;\"> tosub </a> -> " + dir +
                      "/sub</td>"),
            std::string::npos)
      << "a link to a directory leads to the resolved path\n"
      << page;
  for (const char *brown : {"secret.txt", "fifo", "sock"})
    EXPECT_NE(page.find(std::string("<td style=\"color:brown;\">") + brown + "</td>"), std::string::npos)
        << brown << "\n"
        << page;
  EXPECT_NE(page.find("<td>-rwsr-xr-x</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>prw-r--r--</td>"), std::string::npos) << page;
  // The hostile name: escaped as text, percent-encoded in the link.
  EXPECT_NE(
      page.find(
          "<a href=\"file?" + dir +
          "/a%3Cb%3E%26%22c%22%3Fd%23e%20f\" style=\"color:darkgreen;\">a&lt;b&gt;&amp;&quot;c&quot;?d#e "
          "f</a>"),
      std::string::npos)
      << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
  const std::string tail = "\n</tbody></font></table>\n";
  EXPECT_EQ(page.rfind(tail), page.size() - tail.size()) << page;
  // Entries in name order.
  EXPECT_LT(page.find(">fifo<"), page.find(">open.txt<"));
  EXPECT_LT(page.find(">open.txt<"), page.find(">secret.txt<"));

  char cwdAfter[4096];
  ASSERT_NE(nullptr, getcwd(cwdAfter, sizeof cwdAfter));
  EXPECT_STREQ(cwdBefore, cwdAfter) << "the listing never changes the working directory";
}

TEST_F(StreamBodies, DirectoryThatCannotBeListed) {
  std::string page = streamed("DirStream", dir + "/missing<x>", vym::web::streamDirectoryBody);
  EXPECT_NE(page.find("<pre>scandir(\"" + dir + "/missing&lt;x&gt;\"): "), std::string::npos) << page;
}

TEST_F(StreamBodies, FileIsCopiedOnlyWhenOthersMayReadIt) {
  std::string big(70000, 'q');
  file("open.txt", 0644, big);
  file("secret.txt", 0600, "secret");
  EXPECT_EQ(big, streamed("FileStream", dir + "/open.txt", vym::web::streamFileBody));
  EXPECT_EQ("Access denied", streamed("FileStream", dir + "/secret.txt", vym::web::streamFileBody));
  EXPECT_EQ("Access denied", streamed("FileStream", dir + "/none", vym::web::streamFileBody));
}

class ParameterLists : public ::testing::Test {
protected:
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    listedTable = table.get();
    root.write("/etc/params.dat", "");
  }
  void TearDown() override { listedTable = nullptr; }
  // The list as the browser reads it. The stream task reads the table until
  // its body returns; the test waits for that (not only for the pipe's end,
  // which orders nothing for the thread checker) before the table goes.
  std::string list(HtmlStream::Body body) {
    listBody = body;
    int before = bodiesDone.load(std::memory_order_acquire);
    std::string text = streamed("GetFileStream", root.host("/etc/params.dat"), [](HtmlStream &s) {
      listBody(s);
      bodiesDone.fetch_add(1, std::memory_order_release);
    });
    for (int i = 0; i < 1000 && bodiesDone.load(std::memory_order_acquire) == before; ++i)
      usleep(10000);
    return text;
  }
  static inline HtmlStream::Body listBody = nullptr;
  static inline std::atomic<int> bodiesDone{0};
  TempRoot root;
  std::unique_ptr<vym::params::ParamTable> table;
};

TEST_F(ParameterLists, PlainListCutsLongValuesAndLeavesOutVolatileOnes) {
  std::string longName(300, 'n');
  ASSERT_NE(0, table->find("sys_name")->store(longName.c_str(), -1));
  std::string text = list([](HtmlStream &s) { vym::web::streamParameterList(s, *listedTable); });
  size_t at = text.find(" sys_name ");
  ASSERT_NE(at, std::string::npos) << text;
  size_t eq = text.find(" = ", at);
  size_t end = text.find("\r\n", eq);
  EXPECT_EQ(std::string(254, 'n'), text.substr(eq + 3, end - eq - 3));
  EXPECT_EQ(text.find("usb_manu_1 "), std::string::npos) << "volatile parameters are not listed";
  EXPECT_EQ(text.find("(temporarily)"), std::string::npos);
  // Names are aligned: every " = " in the same column.
  size_t column = text.find(" = ");
  for (size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
    if (text.find(" = ", line) == std::string::npos)
      break;
    EXPECT_EQ(column, text.find(" = ", line) - line);
  }
}

TEST_F(ParameterLists, HiddenListMarksVolatileParameters) {
  std::string text = list([](HtmlStream &s) { vym::web::streamHiddenList(s, *listedTable); });
  size_t at = text.find(" usb_manu_1 ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(" (temporarily)\n", at), text.find('\n', at) - 14) << text.substr(at, 200);
  EXPECT_EQ(text.find(" sys_name "), std::string::npos);
}

TEST_F(ParameterLists, MissingParameterFileIsReported) {
  std::string text = streamed("GetFileStream", root.host("/etc/none.dat"),
                              [](HtmlStream &s) { vym::web::streamParameterList(s, *listedTable); });
  EXPECT_EQ(0u, text.find("sorry, can't open " + root.host("/etc/none.dat") + ", reason: No such file"))
      << text;
}

} // namespace
