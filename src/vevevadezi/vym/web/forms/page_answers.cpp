#include "vevevadezi/vym/web/forms/page_answers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/process_state.h"
#include "vevevadezi/vym/core/runtime/shutdown_task.h"
#include "vevevadezi/vym/core/runtime/task.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/core/text/translation.h"

namespace vym::web {

namespace {

void startShutDown(int delaySeconds) {
  auto *task = new runtime::ShutDownTask(delaySeconds);
  if (task->start(runtime::Task::kDefaultStack) < 0) {
    delete task;
  }
}

void broadcastChanged() {
  runtime::TaskMessage changed{0, runtime::MsgConfigChanged, 0, 0};
  runtime::TaskRegistry::broadcast(&changed);
}

FormEffects effectsInUse{startShutDown, broadcastChanged};

// Writes all of text to fd; false when a write fails.
bool writeAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace

void setFormEffects(const FormEffects &effects) {
  effectsInUse.restartDevice = effects.restartDevice != nullptr ? effects.restartDevice : startShutDown;
  effectsInUse.configChanged = effects.configChanged != nullptr ? effects.configChanged : broadcastChanged;
}

const FormEffects &formEffects() {
  return effectsInUse;
}

int showPage(PageRequest &request, const char *path) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    fprintf(stderr, "show_page %s:%d pipe failed: %s\n", __FILE__, __LINE__, strerror(errno));
    return -1;
  }
  // The text is a few bytes, far below the pipe's buffer; the write end is
  // closed so that the reader sees the end of the text.
  bool written = writeAll(ends[1], std::string("{.") + path + "}\n");
  close(ends[1]);
  if (!written) {
    close(ends[0]);
    return -1;
  }
  request.setContentType("text/html");
  return (ends[0] << 8) | kPipeTemplateState;
}

int showMessage(PageRequest &request, const char *message) {
  if (!request.hasRefreshTarget()) {
    request.setRefreshTarget(kDefaultRefresh);
  }
  if (message != nullptr && message[0] != '\0') {
    request.variables().setVar("DisplayMsg", message);
  }
  return showPage(request, kWaitPage);
}

int restartPage(PageRequest &request) {
  if (request.form().getFormVar("cold") != nullptr) {
    runtime::exitCode.store(2);
  }
  effectsInUse.restartDevice(kRestartDelaySeconds);
  return showMessage(request, text::getmuText(kRestartingMessage));
}

} // namespace vym::web
