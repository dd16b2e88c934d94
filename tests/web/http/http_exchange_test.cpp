// Whole requests over a real socket: raw request bytes in, exact answers out,
// each also delivered split at random points; kept-alive sockets with their
// budget, pipelined requests, and requests after form bodies and uploads.
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

#include "http_peer.h"
#include "support/case_name.h"
#include "support/fake_settings.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/runtime/task_registry.h"
#include "vevevadezi/vym/web/dispatch/page_source.h"

using namespace vym::web;

namespace {

// SetUp gives every served template file one fixed modification time, so this single Last-Modified
// line fits the head of every 200 answer compared exactly.
const char *const kModified = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// Builds the exact head of a 200 answer. The connection and length arguments are whole header
// lines ending in CRLF, or "" to leave them out, as empty_file_closes does for the length. The
// charset is always appended to the type. For example, okHead(kClose, "Content-Length: 4\r\n",
// "text/css") is the head of the 4-byte style.css answer. Its "Date: D" matches an answer only
// after withoutDate has been applied.
std::string okHead(const char *connection, const char *length, const char *type) {
  return std::string("HTTP/1.1 200 OK\r\nDate: D\r\nServer: QEL HTTP Server\r\n") + connection +
         "Accept-Charset: UTF-8\r\n" + length + kModified + "Content-Type: " + type +
         "; charset=UTF-8\r\n\r\n";
}

// The status line must carry its own CRLF. Error heads built here always say Connection: close and
// never carry a Content-Length, so the error body is read until the socket closes.
std::string errorHead(const char *statusLine) {
  return std::string(statusLine) +
         "Date: D\r\nServer: QEL HTTP Server\r\nConnection: close\r\nAccept-Charset: UTF-8\r\n"
         "Content-Type: text/html; charset=UTF-8\r\n\r\n";
}

// The requested path is echoed into this body. not_found_cut_at_lt and url_2048 expect the same
// text with other paths.
const std::string kNotFoundNope = "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not "
                                  "Found</H1>\nThe requested URL /nope.html was not found on this "
                                  "server.\n</BODY></HTML>\n";
const std::string kBadRequest = "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad "
                                "Request</H1>\nYour client has issued a malformed or illegal request.\n"
                                "</BODY></HTML>\n";
const std::string kNotImplemented =
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n<BODY><H1>501 "
    "Not Implemented</H1>\nPOST to non-script is not supported.\n</BODY></HTML>\n";
// 16 bytes long, which is why the cases that serve it expect "Content-Length: 16".
const std::string kIndex = "<html>hi</html>\n";
// Larger than the room the response buffer has behind a header.
std::string bigText() {
  // Lines are added until the text reaches at least 20000 bytes. Every call yields the same
  // string, so cases can take the length from one call and the body from another.
  std::string text;
  for (int i = 0; text.size() < 20000; i++)
    text += "line " + std::to_string(i) + "\n";
  return text;
}
const char *const kClose = "Connection: close\r\n";
// A request hidden in the body of another.
const std::string kSmuggled = "GET /nope.html HTTP/1.1\r\nConnection: close\r\n\r\n";

// A page table with four pages: "/form.html", whose handler records what
// the request carried, the template page "/page.html", and
// "/info/cleancerts" and "/maintenance/restart.cgi", which act when they are
// visited (their handlers record like the form's).
struct FormPages : PageTable {
  // Guards the recorded fields below. callHandler writes them on the server's side while the test
  // thread reads them, so both sides take this lock.
  std::mutex lock;
  std::string vars;
  // Tests set this back to -2 before a request and read any other value as proof that callHandler
  // ran.
  long long uploadSize = -2; // -1: no upload file
  bool uploadTooLarge = false;
  std::string uploadHead;

  // Searches rows 1 to 4 by exact string match; 0 means no page. Row 0 is the empty string and is
  // never searched.
  int findPage(const char *path) override {
    for (int row = 1; row <= 4; ++row)
      if (strcmp(path, kPaths[row]) == 0)
        return row;
    return 0;
  }
  // Rows 3 and 4 change something on a plain GET.
  static constexpr const char *kPaths[] = {"", "/form.html", "/page.html", "/info/cleancerts",
                                           "/maintenance/restart.cgi"};
  // An index outside 2..4 falls back to row 1, so a bad index never reads past kPaths.
  const char *pagePath(int index) override { return kPaths[index >= 2 && index <= 4 ? index : 1]; }
  // Only row 2, the template page, is not raw; the other pages are served as their files.
  bool isRaw(int index) override { return index != 2; }
  int checkAccess(int, HttpConnection &) override { return 1; }
  // Only rows 1, 3 and 4 record anything. A request for the template page returns 1 without
  // touching the fields, so it leaves uploadSize as it was.
  int callHandler(int index, HttpConnection &c) override {
    if (index != 1 && index != 3 && index != 4)
      return 1;
    std::lock_guard<std::mutex> guard(lock);
    // What a page handler reads of the request's variables.
    vars = c.formText();
    // Set before the upload file is checked, so -1 afterwards means the handler ran but no upload
    // file was open.
    uploadSize = -1;
    uploadTooLarge = c.uploadWasTooLarge();
    if (c.uploadFd >= 0) {
      struct stat st;
      // The size is taken from the open descriptor, so the test sees how many bytes were actually
      // stored.
      fstat(c.uploadFd, &st);
      uploadSize = st.st_size;
      char head[16] = {};
      // pread at offset 0 reads up to 15 bytes without moving the file offset. The buffer's last
      // byte stays zero.
      ssize_t n = pread(c.uploadFd, head, sizeof head - 1, 0);
      // A failed or empty read leaves uploadHead empty rather than taking a negative length.
      uploadHead.assign(head, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return 1;
  }
  int showRedirector(HttpConnection &) override { return 0; }
  const char *modelName() override { return ""; }
};

// Each test gets a fresh root holding the templates. It also holds /romfs/index.html outside the
// templates: trailing_dotdot_stays_inside expects /.. to yield the templates' index rather than
// that file.
class HttpExchangeTest : public ::testing::Test {
protected:
  void SetUp() override {
    root.write("/romfs/templates/index.html", kIndex);
    root.write("/romfs/templates/style.css", "b{}\n");
    root.write("/romfs/templates/empty.txt", "");
    root.write("/romfs/templates/form.html", "ok\n");
    root.write("/romfs/templates/info/cleancerts", "ok\n");
    root.write("/romfs/templates/maintenance/restart.cgi", "ok\n");
    root.write("/romfs/templates/big.txt", bigText());
    root.write("/romfs/index.html", "outside the templates\n");
    root.makeDir("/tmp");
    // page.html is left out because the tests that need it write it themselves. None of those
    // tests compares its Last-Modified line.
    for (const char *f : {"index.html", "style.css", "empty.txt", "form.html", "big.txt", "info/cleancerts",
                          "maintenance/restart.cgi"}) {
      struct utimbuf times = {784111777, 784111777};
      utime(root.host((std::string("/romfs/templates/") + f).c_str()).c_str(), &times);
    }
    // Installed before any socket opens. TearDown removes it only after waitNoConnections, because
    // pages is destroyed with the fixture.
    setPageTable(&pages);
  }
  void TearDown() override {
    EXPECT_TRUE(waitNoConnections());
    setPageTable(nullptr);
  }
  TempRoot root;
  FormPages pages;
  // The name the requests give the device.
  FakeSettings settings{{"sys_name", "box"}};
};

// An empty answer means the socket is expected to close with nothing written, as for
// line_without_colon or headers_over_8192.
struct ExchangeCase {
  const char *name;
  std::string request;
  std::string answer; // Date values as "D"
};

// A form POST whose header and body fill the 8192-byte header area exactly.
std::string formFillingTheArea() {
  // The head is 26 + 22 + 2 = 50 bytes. The body is "a=" plus 8192 - 50 - 2 = 8140 'v's, which is
  // 8142 bytes and matches the Content-Length, so head and body total exactly 8192.
  const std::string head = "POST /form.html HTTP/1.1\r\nContent-Length: 8142\r\n\r\n";
  return head + "a=" + std::string(8192 - head.size() - 2, 'v');
}

// The table is rebuilt on every call. Both the instantiation and each test call it, so it must
// come out the same each time.
std::vector<ExchangeCase> exchangeCases() {
  // HTTP/0.x and versionless GET requests expect the body alone with no head, and a versionless
  // HEAD expects nothing. url_2049 asks for a 2049-byte path and expects 400, while url_2048's
  // 2048-byte path reaches lookup and gets a 404. In the smuggling cases the expected answer is
  // exactly one 400, so any answer to kSmuggled would show up as extra bytes.
  return {
      {"get_1_0", "GET /style.css HTTP/1.0\r\n\r\n",
       okHead(kClose, "Content-Length: 4\r\n", "text/css") + "b{}\n"},
      {"head_1_1", "HEAD /style.css HTTP/1.1\r\nHost: box\r\n\r\n",
       okHead(kClose, "Content-Length: 4\r\n", "text/css")},
      {"simple_get", "GET /style.css\r\n", "b{}\n"},
      {"version_0_x", "GET /style.css HTTP/0.7\r\n", "b{}\n"},
      {"directory_index", "GET / HTTP/1.0\r\n\r\n",
       okHead(kClose, "Content-Length: 16\r\n", "text/html") + kIndex},
      {"trailing_dotdot_stays_inside", "GET /.. HTTP/1.0\r\n\r\n",
       okHead(kClose, "Content-Length: 16\r\n", "text/html") + kIndex},
      {"extension_fallback", "GET /index.htm HTTP/1.0\r\n\r\n",
       okHead(kClose, "Content-Length: 16\r\n", "text/html") + kIndex},
      {"file_larger_than_the_buffer", "GET /big.txt HTTP/1.0\r\n\r\n",
       okHead(kClose, ("Content-Length: " + std::to_string(bigText().size()) + "\r\n").c_str(),
              "text/plain") +
           bigText()},
      {"file_larger_than_the_buffer_simple", "GET /big.txt\r\n", bigText()},
      {"empty_file_closes", "GET /empty.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
       okHead(kClose, "", "text/plain")},
      {"not_found", "GET /nope.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
       errorHead("HTTP/1.1 404 Not Found\r\n") + kNotFoundNope},
      {"not_found_head", "HEAD /nope.html HTTP/1.0\r\n\r\n", errorHead("HTTP/1.1 404 Not Found\r\n")},
      {"not_found_simple", "GET /nope.html\r\n", kNotFoundNope},
      {"not_found_cut_at_lt", "GET /x<y?a=b HTTP/1.0\r\n\r\n",
       errorHead("HTTP/1.1 404 Not Found\r\n") +
           "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe requested URL "
           "/x "
           "was not found on this server.\n</BODY></HTML>\n"},
      {"unknown_method", "PUT / HTTP/1.1\r\n\r\n",
       errorHead("HTTP/1.1 501 Not Implemented\r\n") + kNotImplemented},
      {"version_1_2", "GET / HTTP/1.2\r\n\r\n", errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"version_2_0", "GET / HTTP/2.0\r\n\r\n", errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"head_without_version", "HEAD /\r\n", ""},
      {"bad_escape", "GET /a%zz HTTP/1.0\r\n\r\n", errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"url_2049", "GET /" + std::string(2048, 'a') + " HTTP/1.0\r\n\r\n",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"url_2048", "GET /" + std::string(2047, 'a') + " HTTP/1.0\r\n\r\n",
       errorHead("HTTP/1.1 404 Not Found\r\n") +
           "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 "
           "Not Found</H1>\nThe requested URL /" +
           std::string(2047, 'a') + " was not found on this server.\n</BODY></HTML>\n"},
      {"line_without_colon", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", ""},
      {"headers_over_8192", "GET / HTTP/1.1\r\nX-Big: " + std::string(8200, 'b') + "\r\n\r\n", ""},
      {"bad_content_length", "POST /form.html HTTP/1.1\r\nContent-Length: 7x\r\n\r\na=1&b=2",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"post_without_length", "POST /form.html HTTP/1.1\r\n\r\n",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      // Requests whose end is unsure are refused and the socket closed, so
      // no hidden request behind them is served.
      {"transfer_encoding_and_length",
       "POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           kSmuggled,
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"transfer_encoding_underscore",
       "POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\nTransfer_Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n" +
           kSmuggled,
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"differing_lengths",
       "POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 3\r\nContent-Length: "
       "51\r\n\r\na=1" +
           kSmuggled,
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"get_with_body",
       "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 48\r\n\r\n" + kSmuggled,
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"head_with_body", "HEAD /style.css HTTP/1.1\r\nContent-Length: 48\r\n\r\n" + kSmuggled,
       errorHead("HTTP/1.1 400 Bad Request\r\n")},
      {"get_with_empty_body", "GET /style.css HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       okHead(kClose, "Content-Length: 4\r\n", "text/css") + "b{}\n"},
      // A Host that is not a host and a port is refused before anything of
      // the request is taken.
      {"host_ipv6_with_port", "GET /style.css HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
       okHead(kClose, "Content-Length: 4\r\n", "text/css") + "b{}\n"},
      {"host_bytes_after_ipv6_literal", "GET /style.css HTTP/1.1\r\nHost: [::1]rebound.example\r\n\r\n",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"host_with_nul",
       "GET /style.css HTTP/1.1\r\nHost: 192.0.2.10" + std::string(1, '\0') + ".rebound\r\n\r\n",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"second_host", "GET /style.css HTTP/1.1\r\nHost: 192.0.2.10\r\nHost: rebound.example\r\n\r\n",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"same_length_twice", "POST /form.html HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\na=1",
       okHead(kClose, "Content-Length: 3\r\n", "text/html") + "ok\n"},
      {"blank_before_colon",
       "POST /form.html HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding : chunked\r\n\r\na=1", ""},
      {"form_body_filling_the_area", formFillingTheArea(),
       okHead(kClose, "Content-Length: 3\r\n", "text/html") + "ok\n"},
      {"upload_shorter_than_its_part_headers",
       "POST /form.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: "
       "20\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\nabc",
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
      {"form_body_past_the_area",
       "POST /form.html HTTP/1.1\r\nContent-Length: 8192\r\n\r\n" + std::string(8192, 'v'),
       errorHead("HTTP/1.1 400 Bad Request\r\n") + kBadRequest},
  };
}

// The parameter is an index into exchangeCases(), since an ExchangeCase holds strings that are
// rebuilt on each call.
class ExchangeTableTest : public HttpExchangeTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ExchangeTableTest, AnswersExactlyWholeAndSplit) {
  const ExchangeCase c = exchangeCases()[GetParam()];
  // Seeded from the case index plus one, so each case cuts at the same points on every run, and a
  // failure can be repeated from the printed cuts.
  std::mt19937 random(static_cast<unsigned>(GetParam()) + 1);
  // Round 0 sends the request whole, round 1 in two pieces and round 2 in three. Each round opens
  // its own socket.
  for (int round = 0; round < 3; round++) {
    std::vector<size_t> cuts;
    for (int i = 0; i < round; i++)
      cuts.push_back(std::uniform_int_distribution<size_t>(1, c.request.size() - 1)(random));
    // Sorted so the positions rise through the request.
    std::sort(cuts.begin(), cuts.end());
    HttpPeer peer;
    ASSERT_TRUE(peer.start());
    // An answer that needs only the first bytes may close the socket before
    // the rest is sent: what counts is what comes back.
    peer.sendSplit(c.request, cuts);
    // The failure message prints the cut positions so the failing split can be told apart.
    EXPECT_EQ(withoutDate(peer.readToEnd()), c.answer)
        << c.name << " split at " << ::testing::PrintToString(cuts);
  }
}

// Test names come from the case names rather than bare indexes.
INSTANTIATE_TEST_SUITE_P(Requests, ExchangeTableTest, ::testing::Range<size_t>(0, exchangeCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                           return readableCaseName(i.index, exchangeCases()[i.param].name);
                         });

const std::string kKeepAliveGet = "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";

// The head and body of the style.css answer on a kept-alive socket. Example: keptAnswer(15)
// announces max=15, which is what the first request of a socket gets.
std::string keptAnswer(int left) {
  std::string connection =
      "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=" + std::to_string(left) + "\r\n";
  return okHead(connection.c_str(), "Content-Length: 4\r\n", "text/css") + "b{}\n";
}

// The socket serves 16 requests in all. The first 15 answers count max down from 15 to 1, and the
// 16th comes back with Connection: close and the socket closed, which readToEnd waits for.
TEST_F(HttpExchangeTest, KeptAliveSocketServesSixteenRequestsWithFallingBudget) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  for (int left = 15; left >= 1; left--) {
    ASSERT_TRUE(peer.send(kKeepAliveGet));
    ASSERT_EQ(withoutDate(peer.readAnswer()), keptAnswer(left)) << "request " << 16 - left;
  }
  ASSERT_TRUE(peer.send(kKeepAliveGet));
  EXPECT_EQ(withoutDate(peer.readToEnd()), okHead(kClose, "Content-Length: 4\r\n", "text/css") + "b{}\n");
}

// Each answer ends at its Content-Length, whatever its size: the next one
// follows at once on the same socket.
TEST_F(HttpExchangeTest, KeptAliveSocketServesSmallAndLargeFilesInTurn) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  std::string bigLength = "Content-Length: " + std::to_string(bigText().size()) + "\r\n";
  // left takes the values 15 and 13. Each round pipelines the big file and style.css, so the big
  // answer carries max=left and the small one max=left-1: 15, 14, 13, 12.
  for (int left = 15; left >= 12; left -= 2) {
    ASSERT_TRUE(peer.send("GET /big.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n" + kKeepAliveGet));
    std::string connection =
        "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=" + std::to_string(left) + "\r\n";
    EXPECT_EQ(withoutDate(peer.readAnswer()),
              okHead(connection.c_str(), bigLength.c_str(), "text/plain") + bigText());
    EXPECT_EQ(withoutDate(peer.readAnswer()), keptAnswer(left - 1));
  }
}

// A template page far larger than the socket takes at once: header and page
// start in one write, the rest follows, and the next answer comes after it.
TEST_F(HttpExchangeTest, LargeTemplatePageArrivesWholeBeforeTheNextAnswer) {
  // Builds a page of at least 600000 bytes.
  std::string text;
  for (int i = 0; text.size() < 600000; i++)
    text += "<p>" + std::to_string(i) + "</p>\n";
  // page.html is row 2, the template page, unlike the raw files served elsewhere.
  root.write("/romfs/templates/page.html", text);
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.send("GET /page.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n" + kKeepAliveGet));
  std::string page = peer.readAnswer();
  // The head ends at the first blank line; the page body starts 4 bytes later.
  size_t end = page.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << page.substr(0, 400);
  EXPECT_NE(page.find("Content-Length: " + std::to_string(text.size()) + "\r\n"), std::string::npos)
      << page.substr(0, end);
  // compare with npos checks everything after the head against text, so a missing, changed or
  // extra byte fails.
  EXPECT_TRUE(page.compare(end + 4, std::string::npos, text) == 0) << "the page arrived changed";
  // The style.css request pipelined behind the page must still come next, as the second answer of
  // the socket.
  EXPECT_EQ(withoutDate(peer.readAnswer()), keptAnswer(14));
}

// The task of a closed socket serves the next one, which starts afresh:
// with the whole budget and nothing of the last request.
TEST_F(HttpExchangeTest, NextSocketGoesToTheTaskOfAClosedOneAndStartsAfresh) {
  // Starts from no parked task, so waitParked(1) below can only mean this socket's task. parkTicks
  // is raised to 500 while the first socket is served and put back to kTestParkTicks once the task
  // is parked.
  ASSERT_TRUE(waitParked(0));
  httpLimits().parkTicks = 500;
  HttpPeer first;
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.send(kKeepAliveGet));
  ASSERT_EQ(withoutDate(first.readAnswer()), keptAnswer(15));
  // A 404 answer always closes, whatever the request asked, so readToEnd ends with that answer.
  ASSERT_TRUE(first.send("GET /nope.html?a=1 HTTP/1.1\r\nHost: box\r\nConnection: keep-alive\r\n\r\n"));
  ASSERT_EQ(withoutDate(first.readToEnd()), errorHead("HTTP/1.1 404 Not Found\r\n") + kNotFoundNope);
  ASSERT_TRUE(waitParked(1));
  httpLimits().parkTicks = kTestParkTicks;
  HttpPeer second;
  ASSERT_TRUE(second.start());
  // The same task id shows the second socket was handed to the parked task.
  EXPECT_EQ(second.taskId, first.taskId);
  ASSERT_TRUE(second.send(kKeepAliveGet));
  // max=15 again: the task does not carry on from the first socket's budget.
  EXPECT_EQ(withoutDate(second.readAnswer()), keptAnswer(15));
}

// The output block of a template page stays with a kept-alive socket and goes
// with it: the task that waits parked for the next socket holds none.
TEST_F(HttpExchangeTest, ATaskParkedAfterATemplatePageHoldsNoOutputBlock) {
  root.write("/romfs/templates/page.html", "<p>page</p>\n");
  ASSERT_TRUE(waitParked(0));
  httpLimits().parkTicks = 500;
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  // Both requests go in one send. The second asks for close, so readToEnd collects both answers
  // and then sees the end.
  ASSERT_TRUE(peer.send("GET /page.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                        "GET /page.html HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::string answers = peer.readToEnd();
  size_t first = answers.find("<p>page</p>\n");
  ASSERT_NE(first, std::string::npos) << answers;
  // The search starts one byte past the first match, so finding it again proves the page was
  // served twice.
  EXPECT_NE(answers.find("<p>page</p>\n", first + 1), std::string::npos) << answers;
  ASSERT_TRUE(waitParked(1));
  // Checked only once the task is parked, after the socket that held the output block has gone.
  EXPECT_EQ(parkedHttpOutputBytes(), 0u);
  // The next socket ends the park.
  httpLimits().parkTicks = kTestParkTicks;
  HttpPeer next;
  ASSERT_TRUE(next.start());
  EXPECT_EQ(next.taskId, peer.taskId);
  ASSERT_TRUE(next.send("GET /style.css HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(next.readToEnd().empty());
}

TEST_F(HttpExchangeTest, ParkedTaskEndsAfterItsWait) {
  ASSERT_TRUE(waitParked(0));
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.send("GET /style.css HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(peer.readToEnd().empty());
  // Parked for its wait, then gone: no task of its id is left.
  ASSERT_TRUE(waitNoConnections());
  // The contents of the message do not matter; it is posted only to see whether the id still names
  // a task.
  vym::runtime::TaskMessage nothing = {0, 0, 0, 0};
  bool gone = false;
  // A nonzero result from postById is taken to mean no task has that id. The loop polls for up to
  // about 10000 tries, 1 ms apart.
  for (int i = 0; i < 10000 && !gone; i++) {
    gone = vym::runtime::TaskRegistry::postById(peer.taskId, &nothing) != 0;
    if (!gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(gone);
  // Parked count back to 0 confirms the task left the park rather than staying in it.
  EXPECT_TRUE(waitParked(0));
}

// The next request of a kept-alive socket is awaited for the 5 seconds the
// answers announce; then the socket is closed without an answer.
TEST_F(HttpExchangeTest, KeptAliveSocketWaitsTheAnnouncedFiveSecondsForTheNextRequest) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  // A 30-second receive timeout lets the recv below outwait the 5-second keep-alive wait instead
  // of failing first.
  struct timeval limit = {30, 0};
  setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_TRUE(peer.send(kKeepAliveGet));
  ASSERT_EQ(withoutDate(peer.readAnswer()), keptAnswer(15));
  // A 2-second pause lies inside the 5-second wait, so the second request must still be answered,
  // with max=14.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(peer.send(kKeepAliveGet));
  ASSERT_EQ(withoutDate(peer.readAnswer()), keptAnswer(14));
  auto answered = std::chrono::steady_clock::now();
  char c;
  // recv returns 0 only when the server closes the socket. A timeout would return -1 and fail here
  // instead.
  EXPECT_EQ(recv(peer.fd, &c, 1, 0), 0) << "the socket stays open";
  auto waited = std::chrono::steady_clock::now() - answered;
  // Allows 500 ms slack below the announced 5 seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

TEST_F(HttpExchangeTest, PipelinedRequestIsServedFromTheBytesAlreadyRead) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  // The second request is HTTP/1.0 with no keep-alive, so its answer closes the socket and
  // readToEnd can take it whole.
  ASSERT_TRUE(peer.send(kKeepAliveGet + "GET /style.css HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(withoutDate(peer.readAnswer()), keptAnswer(15));
  EXPECT_EQ(withoutDate(peer.readToEnd()), okHead(kClose, "Content-Length: 4\r\n", "text/css") + "b{}\n");
}

TEST_F(HttpExchangeTest, HeadAnswerKeepsTheSocketForTheNextRequest) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.send("HEAD /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  // The header announces the length of a body that HEAD does not get.
  std::string head;
  char c;
  // Reads one byte at a time up to the blank line, so no byte of the next answer is taken here.
  // The loop also stops if the socket closes.
  while (head.find("\r\n\r\n") == std::string::npos && recv(peer.fd, &c, 1, 0) == 1)
    head += c;
  // keptAnswer(15) without its 4-byte body "b{}\n": the head still says Content-Length: 4.
  EXPECT_EQ(withoutDate(head), keptAnswer(15).substr(0, keptAnswer(15).size() - 4));
  ASSERT_TRUE(peer.send(kKeepAliveGet));
  EXPECT_EQ(withoutDate(peer.readAnswer()), keptAnswer(14));
}

TEST_F(HttpExchangeTest, RequestRightAfterAFormPostOnTheSameSocket) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  // Content-Length 7 covers "a=1&b=2" exactly, so the GET that follows in the same send starts
  // right at the next byte.
  ASSERT_TRUE(peer.send("POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2" +
                        kKeepAliveGet));
  EXPECT_EQ(withoutDate(peer.readAnswer()),
            okHead("Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=15\r\n", "Content-Length: 3\r\n",
                   "text/html") +
                "ok\n");
  EXPECT_EQ(withoutDate(peer.readAnswer()), keptAnswer(14));
  std::lock_guard<std::mutex> guard(pages.lock);
  EXPECT_EQ(pages.vars, "a=1&b=2");
}

// One file part named f with filename a.bin, followed by the closing boundary. The stored upload
// holds only data, without part headers or the CRLF before the boundary:
// RequestRightAfterAnUploadOnTheSameSocket expects 10 bytes for "0123456789".
std::string multipart(const std::string &data, const std::string &boundary = "XyZ") {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\nContent-Type: "
         "application/octet-stream\r\n\r\n" +
         data + "\r\n--" + boundary + "--\r\n";
}

// A request that changes something is served only as a POST naming no
// other site, or as a GET or HEAD whose Referer names the device itself;
// anything else is refused before its handler runs. Views go through from
// anywhere.
TEST_F(HttpExchangeTest, ChangesComeOnlyFromTheDevicesOwnPagesOrAsPosts) {
  const std::string forbidden = errorHead("HTTP/1.1 403 Forbidden\r\n") +
                                "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD>\n<BODY><H1>403 "
                                "Forbidden</H1>\nChanges are taken only from this device's own pages or "
                                "as a POST from no other site.\n</BODY></HTML>\n";
  const std::string ok = "HTTP/1.1 200 OK";
  // Content-Length 10 fits the 10-byte bodies "action=set" and "a=1&b=2345". The restart request's
  // length of 6 fits "cold=1".
  const std::string post = "POST /form.html HTTP/1.1\r\nHost: box\r\nContent-Length: 10\r\n";
  const std::string restart = "POST /maintenance/restart.cgi HTTP/1.1\r\nHost: box\r\nContent-Length: 6\r\n";
  const std::string evil = "Referer: http://evil.example/x.html\r\n";
  // This Referer names the host "box", the same name that settings gives sys_name.
  const std::string own = "Referer: http://box/maintenance/restart.html\r\n";
  const std::string upload = multipart("vym_params 1\n");
  const std::string uploadHead =
      "POST /form.html HTTP/1.1\r\nHost: box\r\nContent-Type: multipart/form-data; "
      "boundary=XyZ\r\nContent-Length: " +
      std::to_string(upload.size()) + "\r\n";
  struct {
    std::string request, answer;
    bool handled;
  } cases[] = {
      // Posts: refused only when they name another site or an opaque one.
      {post + "Origin: http://evil.example\r\n\r\naction=set", forbidden, false},
      {post + evil + "\r\naction=set", forbidden, false},
      {post + "Origin: null\r\n\r\naction=set", forbidden, false},
      {post + "Origin: http://evil.example\r\n\r\na=1&b=2345", forbidden, false}, // no action field
      {restart + evil + "\r\ncold=1", forbidden, false},
      {uploadHead + "Origin: http://evil.example\r\n\r\n" + upload, forbidden, false},
      {post + "Origin: http://box:80\r\n\r\naction=set", ok, true},
      {post + "\r\naction=set", ok, true},
      {restart + own + "\r\ncold=1", ok, true},
      {uploadHead + "\r\n" + upload, ok, true},
      // A GET or HEAD that changes something needs the device's own page as
      // its Referer: without one it may be another site's image.
      {"GET /form.html?action=set&a=1 HTTP/1.1\r\nHost: box\r\n" + evil + "\r\n", forbidden, false},
      {"GET /form.html?action=set&a=1 HTTP/1.1\r\nHost: box\r\n\r\n", forbidden, false},
      {"GET /form.html?action=set&a=1 HTTP/1.1\r\nHost: box\r\nReferer: http://box@evil.example/\r\n\r\n",
       forbidden, false},
      {"GET /form.html?action=set&a=1 HTTP/1.1\r\nHost: box\r\nOrigin: null\r\n" + own + "\r\n", forbidden,
       false},
      {"GET /form.html?action=set&a=1 HTTP/1.1\r\n" + own + "\r\n", forbidden, false}, // no Host
      {"GET /form.html?pollI=5 HTTP/1.1\r\nHost: box\r\n\r\n", forbidden, false},
      {"GET /info/cleancerts HTTP/1.1\r\nHost: box\r\n\r\n", forbidden, false},
      {"HEAD /info/cleancerts HTTP/1.1\r\nHost: box\r\n\r\n", forbidden, false},
      {"GET /maintenance/restart.cgi HTTP/1.1\r\nHost: box\r\n" + evil + "\r\n", forbidden, false},
      {"GET /form.html?action=set&a=1 HTTP/1.1\r\nHost: BOX:80\r\n" + own + "\r\n", ok, true},
      {"GET /info/cleancerts HTTP/1.1\r\nHost: box\r\n" + own + "\r\n", ok, true},
      // Views.
      {"GET /form.html?a=1 HTTP/1.1\r\nHost: box\r\n" + evil + "\r\n", ok, true},
      {"GET /form.html HTTP/1.1\r\nHost: box\r\n\r\n", ok, true},
  };
  for (auto &c : cases) {
    {
      std::lock_guard<std::mutex> guard(pages.lock);
      // Reset before each case so the check after the answer sees only this request's handler run.
      pages.uploadSize = -2;
    }
    HttpPeer peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(peer.send(c.request));
    std::string answer = withoutDate(peer.readToEnd());
    if (c.handled)
      EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << c.request << answer;
    else if (c.request.compare(0, 5, "HEAD ") == 0)
      EXPECT_EQ(answer, c.answer.substr(0, c.answer.find("\r\n\r\n") + 4)) << c.request;
    else
      EXPECT_EQ(answer, c.answer) << c.request;
    std::lock_guard<std::mutex> guard(pages.lock);
    // Checks that a refused request never reached callHandler and that a handled one did.
    EXPECT_EQ(pages.uploadSize != -2, c.handled) << c.request;
  }
}

// The Cookie also carries a boundary= value. The upload is still expected to parse with XyZ, so
// only Content-Type's boundary may count. An empty connection argument sends no Connection header.
std::string uploadRequest(const std::string &body, const char *connection) {
  return std::string("POST /form.html HTTP/1.1\r\n") + connection +
         "Cookie: boundary=evil\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(HttpExchangeTest, RequestRightAfterAnUploadOnTheSameSocket) {
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(
      peer.send(uploadRequest(multipart("0123456789"), "Connection: keep-alive\r\n") + kKeepAliveGet));
  EXPECT_EQ(withoutDate(peer.readAnswer()),
            okHead("Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=15\r\n", "Content-Length: 3\r\n",
                   "text/html") +
                "ok\n");
  EXPECT_EQ(withoutDate(peer.readAnswer()), keptAnswer(14));
  std::lock_guard<std::mutex> guard(pages.lock);
  // The stored file holds the 10 data bytes and nothing of the multipart framing.
  EXPECT_EQ(pages.uploadSize, 10);
  EXPECT_EQ(pages.uploadHead, "0123456789");
}

TEST_F(HttpExchangeTest, UploadUpToTheLimitIsKeptOneByteMoreIsDropped) {
  // At exactly kMaxUpload the whole upload is stored. One byte more still runs the handler and
  // answers 200, but with no upload file (-1) and uploadWasTooLarge set.
  struct {
    int64_t size;
    long long stored;
  } cases[] = {{HttpConnection::kMaxUpload, HttpConnection::kMaxUpload},
               {HttpConnection::kMaxUpload + 1, -1}};
  for (auto &c : cases) {
    std::string data(static_cast<size_t>(c.size), 'u');
    // The data starts with "first", so the stored file can be checked to begin with the upload's
    // own first bytes.
    data.replace(0, 5, "first");
    HttpPeer peer;
    ASSERT_TRUE(peer.start());
    // Sends from a second thread while this one reads. A body of this size with no reader could
    // block the send once the socket buffers fill.
    std::thread writer([&] { peer.send(uploadRequest(multipart(data), "")); });
    std::string answer = withoutDate(peer.readToEnd());
    // Joined before pages is read, so the peer is no longer in use by the writer.
    writer.join();
    EXPECT_EQ(answer, okHead(kClose, "Content-Length: 3\r\n", "text/html") + "ok\n") << c.size;
    std::lock_guard<std::mutex> guard(pages.lock);
    EXPECT_EQ(pages.uploadSize, c.stored) << c.size;
    EXPECT_EQ(pages.uploadTooLarge, c.stored < 0) << c.size;
    // Only a stored upload has a head to check; a dropped one has none.
    if (c.stored > 0) {
      EXPECT_EQ(pages.uploadHead.substr(0, 5), "first");
    }
  }
}

} // namespace
