// The thread page: processes sorted by parent then id, each joined with the
// tasks whose threads run in it, texts from /proc escaped; the live page
// lists the daemon's own tasks.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "stream_text.h"
#include "support/pipe_text.h"
#include "vevevadezi/vym/web/streams/threads_info_page.h"

#include "../pages/page_fakes.h"

using namespace vym;

namespace {

files::ProcessEntry process(int pid, int ppid, const char *name, const char *cmdline, int threads) {
  files::ProcessEntry p;
  p.pid = pid;
  p.ppid = ppid;
  p.threads = threads;
  p.hasName = name != nullptr;
  p.name = name != nullptr ? name : "";
  p.hasCmdline = cmdline != nullptr;
  p.cmdline = cmdline != nullptr ? cmdline : "";
  return p;
}

runtime::TaskRow task(int id, const char *name, int pid, int tid) {
  runtime::TaskRow t;
  t.id = id;
  t.name = name;
  t.stackSize = 20480;
  t.pid = pid;
  t.tid = tid;
  return t;
}

TEST(ThreadsInfoPage, ProcessesSortedByParentThenIdWithTheirTasks) {
  std::vector<files::ProcessEntry> processes = {
      process(300, 1, "vym", "/bin/vym", 3),
      process(40, 2, "kworker", nullptr, 1),
      process(1, 0, "init", "/sbin/init", 1),
      process(20, 1, "<evil>", "a&b", 1),
  };
  processes[0].sleepAvg = 95;
  std::vector<runtime::TaskRow> tasks = {
      task(1, "HTTPD", 300, 301),
      task(2, "Usb<Srv>", 300, 302),
      task(-1, "NotStarted", 300, 0), // no thread: no row
      task(3, "Elsewhere", 999, 999),
  };
  std::string page =
      streamText([&](runtime::HtmlStream &s) { vym::web::writeThreadsTable(s, processes, tasks); });

  EXPECT_EQ(page.rfind("<head> <title> System Information Page </title>\n</head>\n"
                       "<H2> Thread Information Table</H2>\n",
                       0),
            0u)
      << page;
  size_t init = page.find(">init<"), evil = page.find(">&lt;evil&gt;<"), vym = page.find(">vym<"),
         kworker = page.find(">kworker<");
  ASSERT_NE(init, std::string::npos) << page;
  ASSERT_NE(evil, std::string::npos) << page;
  ASSERT_NE(vym, std::string::npos) << page;
  ASSERT_NE(kworker, std::string::npos) << page;
  EXPECT_LT(init, evil);
  EXPECT_LT(evil, vym) << "same parent: the lower id first";
  EXPECT_LT(vym, kworker) << "parent 1 before parent 2";

  // The daemon's process spans its two started tasks; the thread count once.
  EXPECT_NE(page.find("<tr><td rowspan=2><a href=\"/info/dir?/proc/300\" target=\"_blank\">vym</a>"
                      "<td rowspan=2>300<td rowspan=2>1<td rowspan=2>95%<td rowspan=2>/bin/vym"
                      "<td>301<td rowspan=2>3<td>1<td>HTTPD<td>20480 --  </tr>\n"
                      "<tr><td>302<td>2<td>Usb&lt;Srv&gt;<td>20480 --  </tr>\n"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("NotStarted"), std::string::npos);
  EXPECT_EQ(page.find("Elsewhere"), std::string::npos);
  // A process without tasks: empty cells; no command line and no sleep average.
  EXPECT_NE(page.find(">kworker</a><td>40<td>2<td>&nbsp;<td>&nbsp;"
                      "<td>&nbsp;<td>&nbsp;<td>&nbsp;<td>&nbsp;<td>&nbsp;<td>&nbsp;</tr>\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>a&amp;b<td>"), std::string::npos) << page;
  EXPECT_EQ(page.substr(page.size() - 17), "</tbody></table>\n");
}

TEST(ThreadsInfoPage, TheLivePageListsThisProcessAndItsStreamTask) {
  vym::web::testing::FakeRequest request;
  int result = vym::web::threadsInfoPage(request);
  ASSERT_GT(result, 0);
  EXPECT_EQ("text/html", request.contentType);
  std::string page = readAll(result >> 8);
  std::string self = "<a href=\"/info/dir?/proc/" + std::to_string(getpid()) + "\"";
  size_t row = page.find(self);
  ASSERT_NE(row, std::string::npos) << page;
  EXPECT_NE(page.find("<td>Threads Info<td>", row), std::string::npos) << page;
}

} // namespace
