// The answers composed by the response writers, byte for byte, as a client on
// a loopback TCP socket receives them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_peer.h"
#include "support/case_name.h"
#include "vevevadezi/vym/core/runtime/process_state.h"

using namespace vym::web;

namespace {

// An HttpConnection (its task not started) over the server end of a loopback
// TCP connection; the test reads what it writes from the client end.
struct WriterBench {
  int listenFd = -1;
  int client = -1;
  HttpConnection *http = nullptr;

  WriterBench() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd, 1) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct timeval limit = {5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
      return;
    auto *conn = new vym::net::StreamConnection(nullptr, nullptr, -1);
    if (!conn->acceptFrom(listenFd)) {
      delete conn;
      return;
    }
    conn->state = vym::net::Connection::kConnected;
    conn->port = ntohs(a.sin_port);
    http = new HttpConnection(conn);
    http->request.simple = false;
    http->request.method = kMethodGet;
  }
  ~WriterBench() {
    delete http;
    close(client);
    close(listenFd);
  }
  // What the connection wrote, once it is closed.
  std::string written() {
    delete http;
    http = nullptr;
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = recv(client, buf, sizeof buf, 0)) > 0)
      all.append(buf, static_cast<size_t>(n));
    return withoutDate(all);
  }
};

const char *const kDateServerClose =
    "Date: D\r\nServer: QEL HTTP Server\r\nConnection: close\r\nAccept-Charset: UTF-8\r\n";

std::string redirectAnswer(const std::string &location, const std::string &extra, bool body) {
  std::string head = std::string("HTTP/1.1 302 Moved Temporarily\r\n") + kDateServerClose +
                     "Content-Type: text/html; charset=UTF-8\r\nLocation: " + location + "\r\n" + extra +
                     "\r\n";
  if (!body)
    return head;
  return head +
         "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD>\n<BODY>\n<H1>302 Moved</H1>The document "
         "has "
         "moved\n<A HREF=\"" +
         location + "\">here</A>.\n</BODY></HTML>\n";
}

TEST(ResponseWriterTest, KeepAliveLineAnnouncesTheBudgetLeft) {
  struct {
    int left, status, mode;
    const char *line;
  } cases[] = {{3, 200, kConnModeKeepAlive, "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=3\r\n"},
               {0, 200, kConnModeKeepAlive, "Connection: close\r\n"},
               {3, 500, kConnModeKeepAlive, "Connection: close\r\n"},
               {3, 200, kConnModeUnset, "Connection: close\r\n"}};
  for (auto &c : cases) {
    WriterBench b;
    ASSERT_NE(b.http, nullptr);
    b.http->requestsLeft = c.left;
    b.http->status = c.status;
    b.http->connMode = c.mode;
    b.http->writeConnection();
    b.http->flushHeaders();
    EXPECT_EQ(b.written(), c.line) << c.left << " " << c.status;
  }
}

// A download's type keeps its charset and the file name has a line of its
// own; the name is quoted and cannot end its parameter or the line early. The
// name goes with the first answer only.
TEST(ResponseWriterTest, DownloadNamesTheFileOnAWellFormedLineOfItsOwn) {
  struct {
    const char *type, *name, *lines;
  } cases[] = {
      {"text/plain", "parameters.txt",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Disposition: attachment; "
       "filename=\"parameters.txt\"\r\n"},
      {"application/octet-stream", "box_certssc.crt",
       "Content-Type: application/octet-stream; charset=UTF-8\r\nContent-Disposition: attachment; "
       "filename=\"box_certssc.crt\"\r\n"},
      {"application/octet-stream", "a\"b\\c\r\nX: y",
       "Content-Type: application/octet-stream; charset=UTF-8\r\nContent-Disposition: attachment; "
       "filename=\"a_b_c__X: y\"\r\n"},
  };
  for (auto &c : cases) {
    WriterBench b;
    ASSERT_NE(b.http, nullptr);
    b.http->responseType = c.type;
    b.http->attachmentName = c.name;
    b.http->writeContentType();
    b.http->writeContentType();
    b.http->flushHeaders();
    EXPECT_EQ(b.written(), std::string(c.lines) + "Content-Type: " + c.type + "; charset=UTF-8\r\n")
        << c.name;
  }
}

TEST(ResponseWriterTest, RedirectCarriesLanguageAndExtraHeaderWithoutStrayLines) {
  struct {
    const char *name, *page, *lang, *extra, *location;
    int method;
  } cases[] = {{"with_language", "/start.html", "de", nullptr, "/start_de.html", kMethodGet},
               {"without_language", "/start.html", "", nullptr, "/start.html", kMethodGet},
               {"cookie", "/start.html", "", "Set-Cookie: SessKey=k1; PATH=/", "/start.html", kMethodGet},
               {"head", "index.html", "fr", nullptr, "/index_fr.html", kMethodHead}};
  for (auto &c : cases) {
    WriterBench b;
    ASSERT_NE(b.http, nullptr);
    b.http->request.method = c.method;
    strcpy(b.http->lang, c.lang);
    EXPECT_EQ(b.http->redirect(c.page, c.extra), 1);
    EXPECT_EQ(b.http->status, 302);
    std::string extra = c.extra ? std::string(c.extra) + "\r\n" : "";
    EXPECT_EQ(b.written(), redirectAnswer(c.location, extra, c.method != kMethodHead)) << c.name;
  }
}

TEST(ResponseWriterTest, RedirectIsCutTo125Characters) {
  WriterBench b;
  ASSERT_NE(b.http, nullptr);
  std::string page = "/" + std::string(200, 'p') + ".html";
  b.http->redirect(page.c_str(), nullptr);
  std::string location = "/" + std::string(124, 'p');
  EXPECT_EQ(b.written(), redirectAnswer(location, "", true));
}

TEST(ResponseWriterTest, RedirectWithALineBreakIsRefused) {
  for (const char *url : {"/a\r\nSet-Cookie: x=1", "/a\nb"}) {
    WriterBench b;
    ASSERT_NE(b.http, nullptr);
    EXPECT_FALSE(b.http->sendRedirect(url, nullptr));
    EXPECT_FALSE(b.http->sendRedirect("/ok.html", "X: 1\r\nY: 2"));
    EXPECT_EQ(b.written(), "") << url;
  }
}

TEST(ResponseWriterTest, TemplatePageHasItsHeaderBlockEvenForASimpleRequest) {
  WriterBench b;
  ASSERT_NE(b.http, nullptr);
  b.http->request.simple = true;
  strcpy(b.http->request.url, "/index.html");
  b.http->output = "<p>x</p>";
  b.http->outputLength = 8;
  EXPECT_EQ(b.http->sendTemplatePage(), 0);
  std::string got = b.written();
  size_t modified = got.find("Last-Modified: ");
  ASSERT_NE(modified, std::string::npos);
  got.replace(modified + 15, 29, "M");
  EXPECT_EQ(got,
            std::string("HTTP/1.1 200 OK\r\n") + kDateServerClose +
                "Cache-Control: no-cache\r\nX-Frame-Options: deny\r\nContent-Length: 8\r\nLast-Modified: "
                "M\r\nContent-Type: text/html; charset=UTF-8\r\nPragma: No-cache\r\n\r\n<p>x</p>");
}

TEST(ResponseWriterTest, HeaderQueuePastItsSizeEndsTheRequest) {
  WriterBench b;
  ASSERT_NE(b.http, nullptr);
  std::string big(HttpConnection::kResponseSize - 10, 'h');
  EXPECT_EQ(b.http->appendHeader(big.c_str()), static_cast<int>(big.size()));
  EXPECT_EQ(b.http->appendHeader("more than ten bytes"), -1);
  EXPECT_EQ(b.http->state, DEAD);
  EXPECT_EQ(b.http->flushHeaders(), -2);
  EXPECT_EQ(b.written(), "");
}

struct RefreshCase {
  const char *name;
  int seconds;
  const char *target;
  const char *lang;
  const char *host; // null: no Host header
  const char *expected;
};

class MetaRefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(MetaRefreshTest, BuildsTheLinkBackToTheDevice) {
  const RefreshCase &c = GetParam();
  vym::runtime::httpsPort.store(443);
  WriterBench b;
  ASSERT_NE(b.http, nullptr);
  b.http->conn->port = 8080;
  b.http->refreshSeconds = c.seconds;
  b.http->refreshTarget = c.target;
  strcpy(b.http->lang, c.lang);
  std::string host = c.host ? c.host : "";
  b.http->headers.host = c.host ? host.c_str() : nullptr;
  char buf[512];
  int n = b.http->metaRefresh(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.expected);
  // A page that shows the tag twice gets the same link both times.
  n = b.http->metaRefresh(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.expected) << "asked a second time";
  EXPECT_EQ(b.http->metaRefresh(buf, 127), 0);
  vym::runtime::httpsPort.store(-1);
}

INSTANTIATE_TEST_SUITE_P(
    Links, MetaRefreshTest,
    ::testing::Values(
        RefreshCase{"https_switch", -3, "/start.html", "", "box.example",
                    "<meta http-equiv=\"refresh\" content=\"3; url=https://box.example/start.html\"/>\n"},
        RefreshCase{
            "language_and_port", 6, "/status.cgi", "de", "box.example",
            "<meta http-equiv=\"refresh\" content=\"6; url=http://box.example:8080/status_de.cgi\"/>\n"},
        RefreshCase{"no_suffix", 6, "wait", "", "box.example",
                    "<meta http-equiv=\"refresh\" content=\"6; url=http://box.example:8080/wait\"/>\n"},
        RefreshCase{"ipv6_host", 6, "/a.html", "", "[2001:db8::1]",
                    "<meta http-equiv=\"refresh\" content=\"6; url=http://[2001:db8::1]:8080/a.html\"/>\n"},
        RefreshCase{"unsafe_host_falls_back", 6, "/a.html", "", "x\"><script>",
                    "<meta http-equiv=\"refresh\" content=\"6; url=http://127.0.0.1:8080/a.html\"/>\n"},
        RefreshCase{"no_host_header", 6, "/a.html", "", nullptr,
                    "<meta http-equiv=\"refresh\" content=\"6; url=http://127.0.0.1:8080/a.html\"/>\n"},
        RefreshCase{"no_target", 6, nullptr, "", "box", ""}),
    [](const ::testing::TestParamInfo<RefreshCase> &i) { return readableCaseName(i.index, i.param.name); });

} // namespace
