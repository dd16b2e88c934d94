#include "vevevadezi/vym/core/files/cert_files.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "vevevadezi/vym/core/runtime/task.h"

namespace vym::files {

namespace {

const char *const kCertFilePaths[kCertFileCount] = {
    "/flash/cert_pkey.pem", "/flash/cert_fpkey.pem", "/flash/cert_rpriv.pem", "/flash/cert_srv.pem",
    "/flash/cert_fsrv.pem", "/flash/cert_rcert.pem", "/flash/cert_req.pem",   "/flash/cert_mime.pem",
    "/flash/cert_root.pem", "/flash/cert.tmp",
};

// How long a task waits between tries (ticks), and any other thread (ms).
constexpr int64_t kTaskRetryTicks = 20;
constexpr long kThreadRetryMs = 2;

pthread_mutex_t *certMutex() {
  static pthread_mutex_t mutex = [] {
    pthread_mutex_t m;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return m;
  }();
  return &mutex;
}

} // namespace

const char *certFilePath(int index) {
  return index >= 0 && index < kCertFileCount ? kCertFilePaths[index] : nullptr;
}

std::string caStorePath(unsigned long hash) {
  char path[32];
  snprintf(path, sizeof path, "%s/%08lx.0", kCertDir, hash);
  return path;
}

bool isCaStorePath(const char *path) {
  static const char kPrefix[] = "/flash/";
  if (path == nullptr || strncmp(path, kPrefix, sizeof kPrefix - 1) != 0)
    return false;
  const char *name = path + sizeof kPrefix - 1;
  for (int i = 0; i < 8; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f') ||
          (name[i] >= 'A' && name[i] <= 'F')))
      return false;
  return strcmp(name + 8, ".0") == 0;
}

int lockCertStore() {
  pthread_mutex_t *mutex = certMutex();
  while (pthread_mutex_trylock(mutex) != 0) {
    runtime::Task *task = runtime::currentTask();
    if (task != nullptr) {
      task->waitTicks(kTaskRetryTicks, -1);
    } else {
      struct timespec pause = {0, kThreadRetryMs * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  return 1;
}

int unlockCertStore() {
  int rc = pthread_mutex_unlock(certMutex());
  if (rc == 0)
    return 1;
  errno = rc;
  fprintf(stderr, "%s unlock cert::mtx failed?!:%m\n", "unlock");
  return 0;
}

} // namespace vym::files
