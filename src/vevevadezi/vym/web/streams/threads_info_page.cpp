/*
 * Renders the threads page as one table that joins the process table with the task registry.
 * writeThreadsTable sorts the processes by parent id, then id, and writeProcess emits each
 * process's rows. The process cells span one row for each task whose pid matches and whose id is
 * positive, and the first of those rows also carries the thread count, spanning the same rows. A
 * process without such tasks gets one row with six blank cells.
 */
#include "vevevadezi/vym/web/streams/threads_info_page.h"

#include <algorithm>
#include <stdio.h>
#include <string>
#include <utility>

#include "vevevadezi/vym/web/template/html_escape.h"

namespace vym::web {

namespace {

constexpr const char *kTableHead =
    "<table border=1 cellpadding=3><tbody valign=top align=left>\n"
    "<tr><th colspan=5>Process Info<th colspan=2>Thread<th colspan=2>Task<th colspan=2>Stack</tr>\n"
    "<tr><th>Name<th>Pid<th>PPid<th>Sleep<th>CmdLine<th>Id<th>#<th>Id<th>Name<th>Size<th>Free</tr>\n";

// The process cells; with several tasks in the process they span their rows.
void writeProcessCells(runtime::HtmlStream &stream, const files::ProcessEntry &p, int rows) {
  char span[32] = "";
  if (rows > 1)
    snprintf(span, sizeof span, " rowspan=%d", rows);
  // A process without a name shows its pid as the link text.
  std::string name = p.hasName ? htmlEscaped(p.name.c_str()) : std::to_string(p.pid);
  stream.printf("<tr><td%s><a href=\"/info/dir?/proc/%d\" target=\"_blank\">%s</a><td%s>%d<td%s>%d", span,
                p.pid, name.c_str(), span, p.pid, span, p.ppid);
  // Kernels without a sleep average give none (-1).
  if (p.sleepAvg >= 0)
    stream.printf("<td%s>%d%%", span, p.sleepAvg);
  else
    stream.printf("<td%s>&nbsp;", span);
  stream.printf("<td%s>%s", span, p.hasCmdline ? htmlEscaped(p.cmdline.c_str()).c_str() : "&nbsp;");
}

void writeTaskCells(runtime::HtmlStream &stream, const runtime::TaskRow &task) {
  // The stack's free column is always the fixed text "--".
  stream.printf("<td>%d<td>%s<td>%d --  </tr>\n", task.id, htmlEscaped(task.name.c_str()).c_str(),
                task.stackSize);
}

void writeProcess(runtime::HtmlStream &stream, const files::ProcessEntry &p,
                  const std::vector<runtime::TaskRow> &tasks) {
  std::vector<const runtime::TaskRow *> own;
  for (const runtime::TaskRow &task : tasks)
    if (task.pid == p.pid && task.id > 0)
      own.push_back(&task);
  writeProcessCells(stream, p, static_cast<int>(own.size()));
  if (own.empty()) {
    stream.printf("<td>&nbsp;<td>&nbsp;<td>&nbsp;<td>&nbsp;<td>&nbsp;<td>&nbsp;</tr>\n");
    return;
  }
  // Every task is a thread of the process: the thread count is the
  // process's, shown once beside the first task.
  char span[32] = "";
  if (own.size() > 1)
    snprintf(span, sizeof span, " rowspan=%zu", own.size());
  // Example: three tasks give rowspan=3 on the process cells and on the thread count, and the next
  // two rows start with their own thread id only.
  stream.printf("<td>%d<td%s>%d", own[0]->tid, span, p.threads);
  writeTaskCells(stream, *own[0]);
  for (size_t i = 1; i < own.size(); ++i) {
    stream.printf("<tr><td>%d", own[i]->tid);
    writeTaskCells(stream, *own[i]);
  }
}

} // namespace

void writeThreadsTable(runtime::HtmlStream &stream, std::vector<files::ProcessEntry> processes,
                       const std::vector<runtime::TaskRow> &tasks) {
  // The stable sort keeps the given order among equal keys, and it sorts the parameter, which is a
  // copy unless the caller moves the vector in.
  std::stable_sort(processes.begin(), processes.end(),
                   [](const files::ProcessEntry &a, const files::ProcessEntry &b) {
                     return a.ppid != b.ppid ? a.ppid < b.ppid : a.pid < b.pid;
                   });
  stream.printf("<head> <title> System Information Page </title>\n</head>\n"
                "<H2> Thread Information Table</H2>\n%s",
                kTableHead);
  for (const files::ProcessEntry &p : processes)
    writeProcess(stream, p, tasks);
  stream.printf("</tbody></table>\n");
}

void writeThreadsInfo(runtime::HtmlStream &stream) {
  std::vector<files::ProcessEntry> processes;
  files::readProcessTable(&processes);
  // The vector is moved in, since writeThreadsTable takes it by value and sorts it.
  writeThreadsTable(stream, std::move(processes), runtime::TaskRegistry::rows());
}

int threadsInfoPage(PageRequest &request) {
  request.setContentType("text/html");
  return runtime::HtmlStream::launch(new runtime::HtmlStream("Threads Info"), writeThreadsInfo);
}

} // namespace vym::web
