// Dispatch of complete requests: the HTTPS redirector, the access check,
// handler results (files, pipes, templates, queued answers) and the language
// of a request.
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "support/case_name.h"
#include "support/fake_mounter.h"
#include "support/fake_settings.h"
#include "support/file_sync_trace.h"
#include "support/temp_root.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/files/image_file_cache.h"
#include "vevevadezi/vym/core/files/web_image.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/core/text/translation.h"
#include "vevevadezi/vym/params/change_actions.h"
#include "vevevadezi/vym/params/deferred_save.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/platform/mounter.h"
#include "vevevadezi/vym/web/dispatch/page_source.h"
#include "vevevadezi/vym/web/dispatch/page_statistics.h"
#include "vevevadezi/vym/web/dispatch/request_language.h"
#include "web/http/http_peer.h"

using namespace vym::web;

namespace {

// Pages by path with a handler each; row 0 for other files, as the registry
// has it.
struct ScriptedPages : PageTable {
  // One table row: the path it answers, whether it is served raw or as a template, its handler and
  // whether the access check lets it through.
  struct Page {
    std::string path;
    bool raw;
    std::function<int(HttpConnection &)> handler;
    bool allowed = true;
  };
  // Row 0 stands for files outside the table, so findPage() searches from 1 and row 0 is never
  // matched by path.
  std::vector<Page> pages{{"", true, nullptr}};
  std::mutex lock;
  int redirectorCalls = 0;

  int add(const std::string &path, bool raw, std::function<int(HttpConnection &)> handler,
          bool allowed = true) {
    pages.push_back({path, raw, std::move(handler), allowed});
    return static_cast<int>(pages.size() - 1);
  }
  // A listed path gives its row. An unlisted path ending in ".html" gives -1 and any other gives
  // row 0: "/other.html" gives -1, "/style.css" gives 0. A path of exactly ".html" is not longer
  // than 5 and also gives 0.
  int findPage(const char *path) override {
    for (size_t i = 1; i < pages.size(); i++)
      if (pages[i].path == path)
        return static_cast<int>(i);
    return strlen(path) > 5 && strcmp(path + strlen(path) - 5, ".html") == 0 ? -1 : 0;
  }
  const char *pagePath(int i) override { return pages[static_cast<size_t>(i)].path.c_str(); }
  bool isRaw(int i) override { return pages[static_cast<size_t>(i)].raw; }
  // 1 lets the request through and 0 refuses it.
  int checkAccess(int i, HttpConnection &) override { return pages[static_cast<size_t>(i)].allowed ? 1 : 0; }
  int callHandler(int i, HttpConnection &c) override {
    auto &h = pages[static_cast<size_t>(i)].handler;
    // A row without a handler answers 1, the same as a handler that succeeded.
    return h ? h(c) : 1;
  }
  // Counted under the lock the test also takes to read redirectorCalls. Pointing the path at the
  // redirector template is what makes the answer show "redirector".
  int showRedirector(HttpConnection &c) override {
    std::lock_guard<std::mutex> guard(lock);
    redirectorCalls++;
    c.path = "/romfs/templates/redirector.html";
    return 1;
  }
  const char *modelName() override { return model.c_str(); }
  std::string model;
};

// The `language` rows en, de, fr with their locale names.
struct FakeLanguage : LanguageSetting {
  std::mutex lock;
  std::string current = "en";
  std::vector<std::string> selected;
  std::string currentKey() override {
    std::lock_guard<std::mutex> guard(lock);
    return current;
  }
  // Only en, de and fr have a locale; any other key finds no row.
  std::string localeOf(const char *key) override {
    static const std::map<std::string, std::string> rows = {
        {"en", "en_EN.UTF-8"}, {"de", "de_DE.UTF-8"}, {"fr", "fr_FR.UTF-8"}};
    auto it = rows.find(key);
    return it == rows.end() ? "" : it->second;
  }
  // Records every selection in order, so tests can see which languages dispatch chose and how
  // often.
  void select(const char *key) override {
    std::lock_guard<std::mutex> guard(lock);
    selected.push_back(key);
    current = key;
  }
};

class DispatchTest : public ::testing::Test {
protected:
  // Writes the templates into the temporary root and installs the fake page table and language
  // setting used by every dispatch.
  void SetUp() override {
    root.write("/romfs/templates/index.html", "<p>index</p>\n");
    root.write("/romfs/templates/page.html", "<p>$Var$</p>\n");
    root.write("/romfs/templates/redirector.html", "redirector\n");
    root.write("/romfs/templates/style.css", "b{}\n");
    root.write("/romfs/templates/help/helpfr.html", "aide\n");
    setPageTable(&pages);
    setLanguageSetting(&language);
  }
  // Waits for all connections to end before removing the fakes, so no connection still running
  // reaches a cleared table.
  void TearDown() override {
    EXPECT_TRUE(waitNoConnections());
    setPageTable(nullptr);
    setLanguageSetting(nullptr);
  }
  // Sends one request and reads until the server closes. "<no connection>" marks a peer that could
  // not start or send, and no test expectation matches it.
  std::string exchange(const std::string &request) {
    HttpPeer peer;
    if (!peer.start() || !peer.send(request))
      return "<no connection>";
    return withoutDate(peer.readToEnd());
  }
  TempRoot root;
  ScriptedPages pages;
  FakeLanguage language;
  // HTTP is not allowed by default, so the redirector tests only need to choose the certificate
  // files.
  FakeSettings settings{{"http_allowed", "off"}};
};

struct RedirectorCase {
  const char *name;
  const char *httpAllowed;
  std::vector<int> files;
  bool redirected;
};

class RedirectorTest : public DispatchTest, public ::testing::WithParamInterface<RedirectorCase> {};

// Only a complete key-and-certificate pair, with plain HTTP not allowed, sends the request to the
// redirector. In every other case the requested file is served and the redirector is not called.
TEST_P(RedirectorTest, PlainHttpGoesToHttpsOnlyWithACompletePair) {
  const RedirectorCase &c = GetParam();
  settings.set("http_allowed", c.httpAllowed);
  for (int f : c.files)
    root.write(vym::files::certFilePath(f), "pem\n", 0600);
  std::string answer = exchange("GET /style.css HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find(c.redirected ? "redirector\n" : "b{}\n"), std::string::npos) << answer;
  std::lock_guard<std::mutex> guard(pages.lock);
  EXPECT_EQ(pages.redirectorCalls, c.redirected ? 1 : 0);
}

using namespace vym::files;
// A lone certificate or a lone key does not redirect; a self-signed pair or an imported pair does,
// unless http_allowed is on.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RedirectorTest,
    ::testing::Values(RedirectorCase{"no_certificate", "off", {}, false},
                      RedirectorCase{"lone_imported_certificate", "off", {CertFsrv}, false},
                      RedirectorCase{"lone_key", "off", {CertPkey}, false},
                      RedirectorCase{"self_signed_pair", "off", {CertPkey, CertSrv}, true},
                      RedirectorCase{"imported_pair", "off", {CertFpkey, CertFsrv}, true},
                      RedirectorCase{"http_allowed", "on", {CertPkey, CertSrv}, false}),
    [](const ::testing::TestParamInfo<RedirectorCase> &i) {
      return readableCaseName(i.index, i.param.name);
    });

// A raw file is held in memory once read whole and goes out from there,
// until it changes on disk. Here files changed just now are held too.
TEST_F(DispatchTest, RawFilesGoOutFromMemoryUntilTheyChange) {
  vym::files::ImageFileCache &cache = vym::files::imageFileCache();
  // A negative settling time makes files written a moment ago count as settled, so they can be
  // held in memory.
  cache.settledSeconds = -3600;
  const char *contents[] = {"b{}\n", "b{}\n", "a{color:red}\n", "a{color:red}\n"};
  for (const char *content : contents) {
    // The file is rewritten only when its content changes, so the second and fourth requests are
    // served from memory and the third must show the changed file.
    if (root.read("/romfs/templates/style.css") != content)
      root.write("/romfs/templates/style.css", content);
    std::string answer = exchange("GET /style.css HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(strlen(content)) + "\r\n"), std::string::npos)
        << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), content);
    EXPECT_GT(cache.heldBytes(), 0u);
  }
  // What was held here may not outlive the test.
  cache.settledSeconds = vym::files::ImageFileCache::kSettledSeconds;
  // Restores the settling time and drops what is held, since the cache outlives this test.
  cache.clear();
}

// A file just changed is never taken from memory: its times may not show a
// second change within the same clock tick.
TEST_F(DispatchTest, ARawFileChangedJustNowIsReadAgain) {
  // Each write may fall within the same clock tick as the one before; each answer must still show
  // the content just written.
  for (const char *content : {"c{}\n", "d{}\n", "e{}\n"}) {
    root.write("/romfs/templates/style.css", content);
    std::string answer = exchange("GET /style.css HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), content) << answer;
  }
}

// With the image mounted its pages are read once and held by path: a
// template and a raw file changed under the mount point (as only another
// image could change them) go out as they were until the image is mounted
// again.
TEST_F(DispatchTest, PagesOfTheMountedImageAreHeldUntilItIsMountedAgain) {
  pages.add("/page.html", false, nullptr);
  root.makeDir("/flash");
  FakeMounter mounter;
  vym::platform::setMounter(&mounter);
  // mountImage() returns 1 here with the fake mounter standing in for the platform's.
  ASSERT_EQ(vym::files::mountImage(), 1);
  auto body = [this](const char *url) {
    std::string answer = exchange(std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
    return answer.substr(answer.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(body("/page.html"), "<p>$Var$</p>\n");
  EXPECT_EQ(body("/style.css"), "b{}\n");
  // These writes go under the mount point; while the image stays mounted, both pages are still
  // served as they were first read.
  root.write("/romfs/templates/page.html", "<p>new</p>\n");
  root.write("/romfs/templates/style.css", "i{}\n");
  EXPECT_EQ(body("/page.html"), "<p>$Var$</p>\n");
  EXPECT_EQ(body("/style.css"), "b{}\n");
  vym::files::unmountImage();
  // Mounting again drops what was held, so the new page and the 4-byte "i{}\n" are read afresh.
  ASSERT_EQ(vym::files::mountImage(), 1);
  EXPECT_EQ(body("/page.html"), "<p>new</p>\n");
  std::string answer = exchange("GET /style.css HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("Content-Length: 4\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "i{}\n");
  vym::files::unmountImage();
  vym::platform::setMounter(nullptr);
  // Unmounts, removes the fake mounter and resets the image state, so no other test sees this
  // mount.
  vym::files::resetWebImageForTesting();
}

// The output block of template pages stays with a kept-alive socket: a
// shorter page after a longer one is sent as long as it is.
TEST_F(DispatchTest, EachTemplatePageOfAKeptAliveSocketIsAsLongAsItsOwn) {
  pages.add("/long.html", false, nullptr);
  pages.add("/short.html", false, nullptr);
  // The long page is 3001 bytes and the short one 2, so a block sized for the long page would
  // leave a tail behind the short one.
  root.write("/romfs/templates/long.html", std::string(3000, 'L') + "\n");
  root.write("/romfs/templates/short.html", "s\n");
  HttpPeer peer;
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.send("GET /long.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                        "GET /short.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                        "GET /long.html HTTP/1.1\r\nConnection: close\r\n\r\n"));
  std::string answers = withoutDate(peer.readToEnd());
  std::vector<std::string> bodies;
  for (size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200", at + 1)) {
    size_t length = answers.find("Content-Length: ", at);
    size_t start = answers.find("\r\n\r\n", at);
    ASSERT_NE(length, std::string::npos) << answers;
    ASSERT_NE(start, std::string::npos) << answers;
    // Skips the 16 characters of "Content-Length: " and reads the number.
    size_t n = std::stoul(answers.substr(length + 16));
    bodies.push_back(answers.substr(start + 4, n));
    // Moves to the body's last byte; the loop's find from at + 1 then starts right after the body.
    at = start + 4 + n - 1;
  }
  ASSERT_EQ(bodies.size(), 3u) << answers;
  EXPECT_EQ(bodies[0], std::string(3000, 'L') + "\n");
  EXPECT_EQ(bodies[1], "s\n");
  EXPECT_EQ(bodies[2], bodies[0]);
  EXPECT_EQ(answers.find("LLs"), std::string::npos) << "no tail of the long page behind the short one";
}

TEST_F(DispatchTest, HandlerThatRedirectedGetsNoPageServedBehindIt) {
  // The handler has already written a 302; the test checks that no 200 and no template text follow
  // it on the kept-alive socket.
  pages.add("/page.html", false, [](HttpConnection &c) { return c.redirect("/index.html", nullptr); });
  std::string answer = exchange("GET /page.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(answer.find("HTTP/1.1 302"), 0u) << answer;
  EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("$Var$"), std::string::npos) << answer;
}

TEST_F(DispatchTest, RefusedAccessRedirectsToTheIndexPageInTheRequestLanguage) {
  pages.add("/page.html", false, nullptr, false);
  // The _fr suffix is stripped to find /page.html, which is refused; the redirect puts the suffix
  // back on the index page.
  std::string answer = exchange("GET /page_fr.html HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("Location: /index_fr.html\r\n"), std::string::npos) << answer;
}

TEST_F(DispatchTest, HandlerResultsChooseTheAnswer) {
  // A handler result of 0 is answered with 500.
  pages.add("/fail.html", true, [](HttpConnection &) { return 0; });
  pages.add("/pipe.html", true, [](HttpConnection &) {
    int p[2];
    if (pipe(p) != 0)
      return 0;
    (void)!write(p[1], "piped\n", 6);
    close(p[1]);
    // The handler result carries the read end of the pipe above the low byte and the kind of
    // source (PIPE_READ) in the low byte.
    return (p[0] << 8) | PIPE_READ;
  });
  pages.add("/page.html", false, [](HttpConnection &c) {
    c.setVar("Var", "v");
    return 1;
  });
  EXPECT_EQ(exchange("GET /fail.html HTTP/1.0\r\n\r\n").find("HTTP/1.1 500 Server Error\r\n"), 0u);
  std::string piped = exchange("GET /pipe.html HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
  // A piped answer has no known length, so it names none and closes the connection even though
  // keep-alive was asked for.
  EXPECT_NE(piped.find("Connection: close\r\n"), std::string::npos) << piped;
  EXPECT_EQ(piped.find("Content-Length"), std::string::npos) << piped;
  // The last 10 characters are the 4 of the header end and the 6 of "piped\n".
  EXPECT_EQ(piped.substr(piped.size() - 10), "\r\n\r\npiped\n");
  std::string page = exchange("GET /page.html HTTP/1.0\r\n\r\n");
  EXPECT_NE(page.find("Cache-Control: no-cache\r\n"), std::string::npos) << page;
  // 17 is the 4 characters of the header end plus the 13-byte template.
  EXPECT_EQ(page.substr(page.size() - 17), "\r\n\r\n<p>$Var$</p>\n");
  // A template's answer is as long as its expansion: HEAD names no length
  // rather than the file's.
  std::string head = exchange("HEAD /page.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.find("HTTP/1.1 200 OK\r\n"), 0u) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

// The generated pages answer HEAD with their header alone: a request
// pipelined behind it on the same socket gets its own answer, not the
// page's body.
TEST_F(DispatchTest, HeadOfAGeneratedPageSendsNoBodyAndTheNextRequestIsAnswered) {
  const std::string body(30000, 'x');
  // Each of these paths hands back a pipe of 30000 bytes, which a HEAD answer must not send.
  auto piped = [body](HttpConnection &) {
    int p[2];
    if (pipe(p) != 0)
      return 0;
    (void)!write(p[1], body.data(), body.size());
    close(p[1]);
    return (p[0] << 8) | PIPE_READ;
  };
  for (const char *path : {"/info/threads", "/bin/cpu.bmp", "/txt/parameters.txt", "/bin/parameters"})
    pages.add(path, true, piped);
  pages.add("/file.html", true, [this](HttpConnection &) {
    root.write("/tmp/answer.txt", std::string(20000, 'f'));
    // The open file's descriptor goes above the low byte, with FILE_READ as the kind.
    return (open(root.host("/tmp/answer.txt").c_str(), O_RDONLY) << 8) | FILE_READ;
  });
  pages.add("/message.html", true, [](HttpConnection &c) {
    int p[2];
    if (pipe(p) != 0)
      return 0;
    (void)!write(p[1], "message $Var$\n", 14);
    close(p[1]);
    c.setVar("Var", "shown");
    // BUFFER_READ with a variable set: a pipe whose content comes with a template variable.
    return (p[0] << 8) | BUFFER_READ;
  });
  pages.add("/page.html", false, nullptr);
  for (const char *path : {"/info/threads", "/bin/cpu.bmp", "/txt/parameters.txt", "/bin/parameters",
                           "/file.html", "/message.html", "/page.html", "/style.css"}) {
    SCOPED_TRACE(path);
    HttpPeer peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(peer.send(std::string("HEAD ") + path + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n" +
                          "GET /style.css HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string answers = withoutDate(peer.readToEnd());
    size_t end = answers.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answers;
    EXPECT_EQ(answers.find("HTTP/1.1 200 OK\r\n"), 0u) << answers;
    EXPECT_NE(answers.find("Connection: Keep-Alive\r\n"), std::string::npos) << answers.substr(0, end);
    // The second status line starts right at the end of the first header, so no body lies between
    // the two answers.
    EXPECT_EQ(answers.find("HTTP/1.1 200 OK\r\n", end), end + 4) << answers.substr(0, 400);
    EXPECT_EQ(answers.substr(answers.size() - 8), "\r\n\r\nb{}\n") << answers.substr(0, 400);
    // Under 1000 bytes in all leaves no room for the 30000- or 20000-byte bodies.
    EXPECT_LT(answers.size(), 1000u) << "no body behind the header";
  }
}

TEST_F(DispatchTest, UnknownHtmlPathAndDirectoryIndexOutsideTheTableGet404) {
  root.write("/romfs/templates/sub/index.html", "sub\n");
  // /other.html is not in the table, so findPage() gives -1 and the answer is 404. /sub/ is
  // refused while its index page is not in the table.
  EXPECT_EQ(exchange("GET /other.html HTTP/1.0\r\n\r\n").find("HTTP/1.1 404"), 0u);
  EXPECT_EQ(exchange("GET /sub/ HTTP/1.0\r\n\r\n").find("HTTP/1.1 404"), 0u);
  pages.add("/sub/index.html", true, nullptr);
  // Once /sub/index.html is in the table, /sub is answered with it.
  EXPECT_EQ(exchange("GET /sub HTTP/1.0\r\n\r\n").find("HTTP/1.1 200"), 0u);
}

// The selections add up over the cases. en is current, so _en and no suffix select nothing, _de
// selects de, and "helpfr" selects fr. A suffix already current (fr), unknown (zz) or made of
// escaped characters selects nothing.
TEST_F(DispatchTest, UrlLanguageBecomesTheDevicesOnlyWhenItDiffers) {
  struct {
    const char *url;
    std::vector<std::string> selected;
  } cases[] = {{"/style_en.css", {}},
               {"/style.css", {}},
               {"/style_de.css", {"de"}},
               {"/help/helpfr.html", {"de", "fr"}},
               {"/style_fr.css", {"de", "fr"}},
               {"/style_zz.css", {"de", "fr"}},
               {"/style_%22%3E.css", {"de", "fr"}},
               {"/help/help%3C%2F.html", {"de", "fr"}}};
  for (auto &c : cases) {
    exchange(std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n");
    std::lock_guard<std::mutex> guard(language.lock);
    EXPECT_EQ(language.selected, c.selected) << c.url;
  }
}

// A suffix the device has no language for is not the request's language
// (which the pages show in their links and markup): the device's own stands.
TEST_F(DispatchTest, AnUnknownLanguageSuffixLeavesTheDevicesLanguage) {
  std::mutex lock;
  std::string seen;
  pages.add("/page.html", true, [&](HttpConnection &c) {
    std::lock_guard<std::mutex> guard(lock);
    seen = c.language();
    return 1;
  });
  // An escaped or unknown suffix leaves the handler seeing the device's en; _de gives de.
  const std::pair<const char *, const char *> cases[] = {
      {"/page_%22%3E.html", "en"}, {"/page_zz.html", "en"}, {"/page_de.html", "de"}};
  for (const auto &[url, shown] : cases) {
    exchange(std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seen, shown) << url;
  }
}

TEST_F(DispatchTest, ConcurrentRequestsEachTranslateInTheirOwnLanguage) {
  std::mutex lock;
  std::vector<std::string> mismatches;
  pages.add("/page.html", true, [&](HttpConnection &c) {
    // Each handler checks that the translation language of its own thread matches its connection's
    // locale, and that the locale matches the URL's language.
    std::string seen = vym::text::translationLanguage();
    if (seen != c.locale || c.locale != (c.lang[0] == 'd' ? "de_DE.UTF-8" : "fr_FR.UTF-8")) {
      std::lock_guard<std::mutex> guard(lock);
      mismatches.push_back(std::string(c.lang) + " saw " + seen);
    }
    return 1;
  });
  auto loop = [this](const char *url) {
    for (int i = 0; i < 25; i++)
      exchange(std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
  };
  // Two threads send 25 requests each, in different languages, at the same time.
  std::thread de(loop, "/page_de.html");
  std::thread fr(loop, "/page_fr.html");
  de.join();
  fr.join();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
}

// A model with a page directory of its own has its pages served from there;
// a page the directory lacks comes from the templates.
TEST_F(DispatchTest, AModelsOwnPagesComeFromItsDirectory) {
  // Pages for model TAV630 come from /romfs/TAV630 first; index.html, which is missing there,
  // falls back to the templates.
  pages.model = "TAV630";
  root.write("/romfs/TAV630/page.html", "own\n");
  pages.add("/page.html", true, nullptr);
  pages.add("/index.html", true, nullptr);
  EXPECT_NE(exchange("GET /page.html HTTP/1.0\r\n\r\n").find("\r\n\r\nown\n"), std::string::npos);
  EXPECT_NE(exchange("GET /index.html HTTP/1.0\r\n\r\n").find("<p>index</p>"), std::string::npos);
  // With no model set, the template page is served again.
  pages.model = "";
  EXPECT_NE(exchange("GET /page.html HTTP/1.0\r\n\r\n").find("<p>$Var$</p>"), std::string::npos);
}

// A template page is expanded into a block of its size plus a margin that
// grows with the port table of products with 7 ports or more; the largest
// page and the least room left are kept with their page for "/info/dev".
TEST_F(DispatchTest, TemplateBlockGrowsWithThePortsAndItsFiguresAreKept) {
  pages.add("/page.html", false, [](HttpConnection &c) {
    c.setVar("Var", std::string(300, 'x'));
    return 1;
  });
  // The template is 13 bytes; the 300-byte variable makes the expanded page longer than the file.
  const int file = 13; // "<p>$Var$</p>\n"
  struct {
    uint32_t ports;
    int limit;
  } cases[] = {{1, file + 0xE000 - 1024},
               {6, file + 0xE000 - 1024},
               {7, file + 7 * 10240 - 4096 - 1024},
               {16, file + 16 * 10240 - 4096 - 1024}};
  // The port count is global product information, so it is saved here and put back after the
  // cases.
  uint32_t ports = vym::config::productInfo().usb_ports_phy;
  for (const auto &c : cases) {
    vym::config::productInfo().usb_ports_phy = c.ports;
    resetPageStatistics();
    std::string answer = exchange("GET /page.html HTTP/1.0\r\n\r\n");
    PageStatistics figures = pageStatistics();
    // shown is the body length: everything after the blank line that ends the header.
    int shown = static_cast<int>(answer.size() - answer.find("\r\n\r\n") - 4);
    EXPECT_EQ(figures.maxSize, shown) << c.ports;
    EXPECT_EQ(figures.maxSizeLimit, c.limit) << c.ports;
    // With one page served, the least room left is this page's limit minus its size, and both
    // figures name /page.html.
    EXPECT_EQ(figures.minLeft, c.limit - shown) << c.ports;
    EXPECT_EQ(figures.maxSizePage, figures.minLeftPage) << c.ports;
    EXPECT_EQ(std::string(pages.pagePath(figures.maxSizePage)), "/page.html") << c.ports;
  }
  vym::config::productInfo().usb_ports_phy = ports;
}

TEST_F(DispatchTest, StandardVariablesOfATemplatePage) {
  std::mutex lock;
  std::map<std::string, std::string> seen;
  pages.add("/help/helpfr.html", false, [&](HttpConnection &c) {
    std::lock_guard<std::mutex> guard(lock);
    for (const char *v : {"SubDir", "FileName", "Host"})
      seen[v] = c.findVar(v) ? c.findVar(v) : "<unset>";
    return 1;
  });
  settings.set("sys_name", "box");
  settings.set("dns_domain", "example");
  // SubDir and FileName come from the path /help/helpfr.html; Host is the Host header without its
  // port.
  exchange("GET /help/helpfr.html HTTP/1.0\r\nHost: box.example:8080\r\n\r\n");
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen["SubDir"], "help");
  EXPECT_EQ(seen["FileName"], "helpfr.html");
  EXPECT_EQ(seen["Host"], "box.example");
}

// Unless logins are on and the administrator has a password (with an empty
// one anybody logs in as administrator) a request is answered only when its
// Host names the device (or it names none): any other gets the refusal in
// English and German before anything of it is taken, its language and form
// included.
TEST_F(DispatchTest, UnlessALoginProtectsOnlyARequestForTheDevicesOwnNameIsTaken) {
  std::atomic<int> calls{0};
  pages.add("/page.html", true, [&](HttpConnection &) {
    calls++;
    return 1;
  });
  settings.set("sys_name", "printer1");
  struct {
    const char *logins;
    const char *adminPwd;
    const char *request;
    bool answered;
  } cases[] = {
      {"0", "", "GET /page_de.html HTTP/1.1\r\nHost: rebound.example\r\n\r\n", false},
      {"0", "",
       "POST /page_de.html HTTP/1.1\r\nHost: rebound.example:8080\r\nOrigin: http://rebound.example:8080\r\n"
       "Content-Length: 8\r\n\r\nsys_name",
       false},
      {"0", "", "GET /page_de.html HTTP/1.1\r\nHost: printer1.rebound.example\r\n\r\n", false},
      {"0", "", "GET /page.html HTTP/1.1\r\nHost: 192.0.2.10:80\r\n\r\n", true},
      {"0", "", "GET /page.html HTTP/1.1\r\nHost: [2001:db8::5]:80\r\n\r\n", true},
      {"0", "", "GET /page.html HTTP/1.1\r\nHost: PRINTER1.\r\n\r\n", true},
      {"0", "", "GET /page.html HTTP/1.0\r\n\r\n", true},
      {"0", "secret12", "GET /page.html HTTP/1.1\r\nHost: rebound.example\r\n\r\n", false},
      {"1", "", "GET /page.html HTTP/1.1\r\nHost: rebound.example\r\n\r\n", false},
      {"1", "secret12", "GET /page.html HTTP/1.1\r\nHost: rebound.example\r\n\r\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request);
    settings.set("sessKeys", c.logins);
    settings.set("admin_pwd", c.adminPwd);
    int before = calls.load();
    std::string answer = exchange(c.request);
    EXPECT_EQ(calls.load() - before, c.answered ? 1 : 0);
    if (c.answered) {
      EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
      continue;
    }
    EXPECT_EQ(answer.find("HTTP/1.1 403 Forbidden\r\n"), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Open it by its IP address, or switch on \"Require a login\" and give the "
                          "administrator a password."),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\u00d6ffnen Sie es \u00fcber seine IP-Adresse"), std::string::npos) << answer;
    std::lock_guard<std::mutex> guard(language.lock);
    // The refused /page_de.html selected no language, so its URL language was not taken.
    EXPECT_TRUE(language.selected.empty()) << "the URL's language was taken";
  }
}

// The device's own language setting on a parameter table, with a tick clock
// the test moves.
class LanguageSaveTest : public DispatchTest {
protected:
  // Static, so the lambda given to resetTickClockForTesting can read it without capturing
  // anything.
  static inline std::atomic<int64_t> ticks{0};

  void SetUp() override {
    DispatchTest::SetUp();
    ticks.store(1000);
    // The clock reads the test's tick counter into *t and reports success.
    vym::runtime::resetTickClockForTesting([](int64_t *t) { return *t = ticks.load(), true; }, nullptr);
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(table, nullptr);
    table->setCommitHandler(vym::params::commitChanges);
    vym::params::setParamTable(table.get());
    root.makeDir("/etc");
    // The first save puts the parameter file in place before any request, so storedLanguage()
    // reads en until something else is written.
    ASSERT_EQ(table->save(vym::params::ParamTable::kFile), 0);
    // Removes the fake installed by DispatchTest::SetUp, so requests use the device's own setting
    // on the table.
    setLanguageSetting(nullptr);
  }
  void TearDown() override {
    // Writes what is still waiting before the base class removes the fakes and the table is
    // dropped.
    vym::params::deferredSave().saveNow(*table);
    DispatchTest::TearDown();
    vym::params::setParamTable(nullptr);
    vym::runtime::resetTickClockForTesting(nullptr, nullptr);
  }
  // Counts renames onto the parameter file: one for each completed write of it.
  static int fileWrites(const FileSyncTrace &trace) {
    int n = 0;
    for (const FileSyncCall &call : trace.calls())
      n += call.kind == FileSyncCall::Rename && call.to == vym::params::ParamTable::kFile;
    return n;
  }
  std::string storedLanguage() {
    std::string text = root.read(vym::params::ParamTable::kFile);
    size_t at = text.find(" language = ");
    return at == std::string::npos ? "<none>" : text.substr(at + 12, 2);
  }
  std::unique_ptr<vym::params::ParamTable> table;
};

// A visitor's browsing alternates languages, one request a tick; each
// request shows its language at once, the supervisor's rounds write the file
// at most once per wait, and the language the device ends with is saved.
TEST_F(LanguageSaveTest, AlternatingLanguagesWriteTheFileAtMostOncePerWait) {
  FileSyncTrace trace(root.path());
  std::vector<std::string> shown;
  // 1201 requests, one per tick, alternate de and en; the last request, number 1200, is de.
  const int requests = 1201;
  for (int i = 0; i < requests; i++) {
    const char *lang = i % 2 == 0 ? "de" : "en";
    exchange(std::string("GET /style_") + lang + ".css HTTP/1.0\r\n\r\n");
    if (languageSetting().currentKey() != lang)
      shown.push_back(std::to_string(i) + ": " + languageSetting().currentKey());
    ticks.fetch_add(1);
    vym::params::deferredSave().saveWhenDue(*table, vym::runtime::tickCount());
  }
  EXPECT_TRUE(shown.empty()) << shown.front();
  // At most one write per wait over the whole run, plus one.
  EXPECT_LE(fileWrites(trace), requests / vym::params::DeferredSave::kDeferredSaveTicks + 1);
  // Moves a full wait past the last request, so the de that is left is saved.
  ticks.fetch_add(vym::params::DeferredSave::kDeferredSaveTicks);
  vym::params::deferredSave().saveWhenDue(*table, vym::runtime::tickCount());
  EXPECT_EQ(storedLanguage(), "de");
  EXPECT_GE(fileWrites(trace), 1);
  EXPECT_FALSE(vym::params::deferredSave().pending());
}

// A choice undone within the wait writes nothing; one still waiting when the
// daemon stops in order is written then.
TEST_F(LanguageSaveTest, AChoiceUndoneWritesNothingAndAStopWritesWhatWaits) {
  FileSyncTrace trace(root.path());
  auto browse = [&](const char *lang, int64_t advance) {
    exchange(std::string("GET /style_") + lang + ".css HTTP/1.0\r\n\r\n");
    ticks.fetch_add(advance);
    vym::params::deferredSave().saveWhenDue(*table, vym::runtime::tickCount());
  };
  // After 499 ticks nothing is written yet; one more tick, 500 in all, writes fr.
  browse("fr", 499);
  EXPECT_EQ(fileWrites(trace), 0);
  EXPECT_EQ(storedLanguage(), "en");
  browse("fr", 1);
  EXPECT_EQ(fileWrites(trace), 1);
  EXPECT_EQ(storedLanguage(), "fr");
  // de followed by fr within the wait returns to what is already stored, so nothing more is
  // written.
  browse("de", 10);
  browse("fr", 1000);
  EXPECT_EQ(fileWrites(trace), 1);
  browse("es", 10);
  // saveNow() writes the es still waiting; a second call finds nothing pending and reports false.
  EXPECT_TRUE(vym::params::deferredSave().saveNow(*table));
  EXPECT_EQ(fileWrites(trace), 2);
  EXPECT_EQ(storedLanguage(), "es");
  EXPECT_FALSE(vym::params::deferredSave().saveNow(*table));
}

} // namespace
