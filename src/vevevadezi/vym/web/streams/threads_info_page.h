// "/info/threads": the process table joined with the task registry, for
// service staff who look for a task's thread, its process and its stack.
#pragma once

#include <vector>

#include "vevevadezi/vym/core/files/process_table.h"
#include "vevevadezi/vym/core/runtime/html_stream.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/web/pages/page_request.h"

namespace vym::web {

int threadsInfoPage(PageRequest &request);
// The body: the running system's process table and task registry.
void writeThreadsInfo(runtime::HtmlStream &stream);
// The table of the given processes (sorted here by parent, then by id) with
// the tasks whose thread runs in each of them, in the order given.
void writeThreadsTable(runtime::HtmlStream &stream, std::vector<files::ProcessEntry> processes,
                       const std::vector<runtime::TaskRow> &tasks);

} // namespace vym::web
