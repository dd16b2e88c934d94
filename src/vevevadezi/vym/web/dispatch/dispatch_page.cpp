// A complete request (its body read): the HTTPS redirector, the access
// check, the page's handler and the start of the answer.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/image_file_cache.h"
#include "vevevadezi/vym/core/files/image_path_cache.h"
#include "vevevadezi/vym/platform/paths.h"
#include "vevevadezi/vym/web/dispatch/change_requests.h"
#include "vevevadezi/vym/web/dispatch/page_source.h"
#include "vevevadezi/vym/web/http/http_connection.h"
#include "vevevadezi/vym/web/http/request_origin.h"

namespace vym::web {

namespace {

bool certFileExists(int index) {
  return access(platform::appPath(files::certFilePath(index)).c_str(), F_OK) == 0;
}

// HTTPS can only be offered with a complete key and certificate pair; a lone
// file would send clients to a port that cannot complete a handshake.
bool serverPairExists() {
  return (certFileExists(files::CertPkey) && certFileExists(files::CertSrv)) ||
         (certFileExists(files::CertFpkey) && certFileExists(files::CertFsrv));
}

bool plainHttpRefused() {
  config::SettingsSource &s = config::settings();
  return s.exists("http_allowed") && !s.isOn("http_allowed");
}

} // namespace

int HttpConnection::dispatchPage() {
  PageTable &table = pageTable();
  if (pageRow < 0) {
    sendNotFound();
    state = DONE;
    return 1;
  }
  int r;
  if (plainHttpRefused() && !isTls() && serverPairExists()) {
    r = table.showRedirector(*this);
  } else {
    if (forgedChange()) {
      sendError(403);
      state = DONE;
      return 1;
    }
    if (!pageRaw)
      setStandardVars();
    if (!table.checkAccess(pageRow, *this)) {
      redirect("/index.html", nullptr);
      state = DONE;
      return 1;
    }
    r = table.callHandler(pageRow, *this);
  }
  return takeHandlerResult(r);
}

// A request that changes something and was not sent the way the device's
// own pages or a script send it (another site's page, or a plain link).
bool HttpConnection::forgedChange() const {
  const char *page = pageRow > 0 ? pageTable().pagePath(pageRow) : nullptr;
  return requestChanges(request.method, page, form()) && !changeAllowed(request.method, headers);
}

int HttpConnection::takeHandlerResult(int r) {
  if (r <= 0) {
    sendServerError();
    state = DONE;
    return 1;
  }
  // A handler that already answered (a redirect) gets nothing served behind
  // its answer.
  if (answerQueued) {
    state = DONE;
    return 1;
  }
  if (r == 1)
    return servePageFile();
  state = r & 0xff;
  int fd = r >> 8;
  if (sendFd >= 0)
    ::close(sendFd);
  sendFd = -1;
  length = 0;
  struct stat st;
  if (fd != 0) {
    sendFd = fd;
    if (fstat(fd, &st) == 0) {
      length = S_ISREG(st.st_mode) ? st.st_size : 0;
      modified = st.st_mtime;
    }
  }
  if (state == BUFFER_READ)
    return 1;
  // Without a length only the end of the connection ends the body; an
  // answer to HEAD has none, and the socket serves the next request.
  bool head = request.method == kMethodHead;
  if (length == 0 && !head)
    connMode = kConnModeClose;
  writeOkHeaders();
  if (head) {
    if (sendFd >= 0)
      ::close(sendFd);
    sendFd = -1;
    state = DONE;
    return 1;
  }
  flushHeaders();
  return 1;
}

int HttpConnection::servePageFile() {
  if (request.method != kMethodHead && serveImageText())
    return 1;
  if (pageRaw && request.method != kMethodHead && sendHeldFile())
    return 1;
  int fd = path.empty() ? -1 : open(platform::appPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    sendNotFound();
    state = DONE;
    return 1;
  }
  // A template's answer is as long as its expansion, not its file: HEAD,
  // which expands nothing, names no length.
  length = request.method == kMethodHead && !pageRaw ? 0 : st.st_size;
  modified = st.st_mtime;
  if (request.method == kMethodHead || length == 0) {
    // An empty body without a length line ends only with the connection.
    if (request.method != kMethodHead)
      connMode = kConnModeClose;
    writeOkHeaders();
    ::close(fd);
    state = DONE;
    return 1;
  }
  sendFd = fd;
  if (!pageRaw) {
    state = BUFFER_READ;
    return 1;
  }
  writeOkHeaders();
  // The start of the file follows the header in the response buffer, so a
  // small file goes out with its header in one write; a larger one goes on
  // from there.
  ssize_t n;
  do {
    n = ::read(fd, response + headerEnd, static_cast<size_t>(kResponseSize - headerEnd));
  } while (n < 0 && errno == EINTR);
  if (n > 0)
    headerEnd += static_cast<int>(n);
  // A file read whole is held for the next request.
  if (n == length)
    files::imageFileCache().keep(st, std::string_view(response + headerEnd - n, static_cast<size_t>(n)));
  if (flushHeaders() >= 0)
    state = n == length ? FILE_DONE : FILE_READ;
  return 1;
}

// A page file of the mounted image whose text is held: a template is
// expanded from it, a raw file goes out from it after its header, neither
// opened; false (nothing done) when the text is not held.
bool HttpConnection::serveImageText() {
  files::ImagePathInfo info;
  if (path.empty() || !files::imagePathCache().lookup(path, info) || info.text == nullptr || info.size <= 0)
    return false;
  length = info.size;
  modified = info.modified;
  if (!pageRaw) {
    heldPage = std::move(info.text);
    state = BUFFER_READ;
    return true;
  }
  writeOkHeaders();
  const std::string &text = *info.text;
  int size = static_cast<int>(text.size());
  int sent = 0;
  if (size <= kResponseSize - headerEnd) {
    // Small: beside the header in the response buffer, one write.
    memcpy(response + headerEnd, text.data(), text.size());
    headerEnd += size;
    sent = size;
  } else {
    sendHeaderWith(text.data(), size, sent);
  }
  int left = flushHeaders();
  if (left < 0)
    return true;
  // The rest of a larger file only behind the whole header; a client that
  // takes it too slowly loses the connection, as with a template page.
  if (sent < size && (left != 0 || conn->writeAll(text.data() + sent, size - sent, kStreamWriteTicks,
                                                  false) != size - sent)) {
    fail();
    return true;
  }
  state = FILE_DONE;
  return true;
}

// A raw page file held in memory goes out after its header in one write,
// without being opened; false (nothing queued) when none is held for it or
// it would not fit beside the header.
bool HttpConnection::sendHeldFile() {
  struct stat st;
  std::string text;
  if (path.empty() || stat(platform::appPath(path).c_str(), &st) != 0 || st.st_size <= 0 ||
      st.st_size > kResponseSize / 2 || !files::imageFileCache().find(st, text))
    return false;
  length = st.st_size;
  modified = st.st_mtime;
  writeOkHeaders();
  if (headerEnd + static_cast<int>(text.size()) > kResponseSize) {
    fail();
    return true;
  }
  memcpy(response + headerEnd, text.data(), text.size());
  headerEnd += static_cast<int>(text.size());
  if (flushHeaders() >= 0)
    state = FILE_DONE;
  return true;
}

} // namespace vym::web
