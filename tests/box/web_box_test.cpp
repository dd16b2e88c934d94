// The web server of the daemon in the simulated box, against real clients in
// "lan": curl over HTTP/1.0 and 1.1 with kept-alive sockets and form uploads,
// and a headless browser loading the index page over HTTP and HTTPS, with
// plain HTTP allowed and refused.
#include <ftw.h>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "support/test_certs.h"

namespace {

// A copy of the plain product fixture, with a TLS pair when asked and a
// parameter line or two added.
class WebFixture {
public:
  explicit WebFixture(bool withPair, const std::string &paramLines = "") {
    char dir[] = "/tmp/vym-web-fixture-XXXXXX";
    if (mkdtemp(dir) != nullptr)
      path = dir;
    CommandResult copied = runCommand({"cp", "-a", toolPath("fixtures") + "/plain/.", path}, 30);
    EXPECT_EQ(copied.status, 0) << copied.output;
    if (!paramLines.empty()) {
      FILE *f = fopen((path + "/etc/params.dat").c_str(), "a");
      if (f != nullptr) {
        fputs(paramLines.c_str(), f);
        fclose(f);
      }
    }
    if (withPair) {
      TestCerts certs;
      TestCerts::Pair pair = certs.selfSigned("box", "rsa:2048", "/CN=192.0.2.10/O=Box");
      runCommand({"mkdir", "-p", path + "/flash"}, 10);
      runCommand({"cp", pair.key, path + "/flash/cert_pkey.pem"}, 10);
      runCommand({"cp", pair.cert, path + "/flash/cert_srv.pem"}, 10);
    }
  }
  ~WebFixture() {
    if (!path.empty())
      removeTree(path);
  }
  std::string path;
};

class WebBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  bool start(const WebFixture &fixture) {
    BoxOptions options;
    options.fixture = fixture.path;
    if (!box.start(options)) {
      ADD_FAILURE() << box.startOutput();
      return false;
    }
    bool up = box.waitForStderr(kBanner, kBannerMs).has_value();
    EXPECT_TRUE(up) << "no start banner";
    // The banner comes before the web server opens its ports.
    bool serving = up && box.waitForListening(80, kBannerMs) && box.waitForListening(443, kBannerMs);
    EXPECT_TRUE(!up || serving) << "no web server";
    return serving;
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  CommandResult curl(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    return inLan(argv);
  }
  // The DOM the browser built for url; with VYM_KEEP_SCREENSHOTS set, its
  // picture goes there too (png, named for the page) for a person to look at.
  CommandResult browse(const std::string &url, const std::string &name) {
    std::string profile = box.runDir() + "/chromium-profile";
    std::vector<std::string> argv = {"chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--ignore-certificate-errors",
                                     "--user-data-dir=" + profile,
                                     "--window-size=800,600"};
    if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS")) {
      std::vector<std::string> shot = argv;
      shot.push_back("--screenshot=" + std::string(dir) + "/" + name + ".png");
      shot.push_back(url);
      inLan(shot, 60);
    }
    argv.push_back("--dump-dom");
    argv.push_back(url);
    return inLan(argv, 60);
  }
  Box box;
};

TEST_F(WebBox, CurlOverHttp10And11WithAKeptAliveSocket) {
  WebFixture fixture(false);
  ASSERT_TRUE(start(fixture));
  CommandResult old = curl({"--http1.0", "-i", std::string(kBoxUrl) + "/start.html"});
  EXPECT_EQ(old.output.find("HTTP/1.1 200 OK\r\n"), 0u) << old.output;
  EXPECT_NE(old.output.find("Connection: close\r\n"), std::string::npos) << old.output;
  EXPECT_NE(old.output.find("<html"), std::string::npos) << old.output;

  CommandResult kept =
      curl({"--http1.1", "-v", "-H", "Connection: keep-alive", "-o", "/dev/null", "-o", "/dev/null",
            std::string(kBoxUrl) + "/start.html", std::string(kBoxUrl) + "/help/helpen.html"});
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_NE(kept.output.find("Keep-Alive: timeout=5, max=15"), std::string::npos) << kept.output;
  EXPECT_NE(kept.output.find("Keep-Alive: timeout=5, max=14"), std::string::npos) << kept.output;
  EXPECT_NE(kept.output.find("Re-using existing connection"), std::string::npos) << kept.output;

  CommandResult missing = curl({"-i", std::string(kBoxUrl) + "/nope.html"});
  EXPECT_EQ(missing.output.find("HTTP/1.1 404 Not Found\r\n"), 0u) << missing.output;
}

TEST_F(WebBox, CurlUploadsAFormFileAndKeepsTheSocketForTheNextRequest) {
  WebFixture fixture(false);
  ASSERT_TRUE(start(fixture));
  std::string file = box.runDir() + "/upload.bin";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 20000; i++)
    fputs("upload line\n", f);
  fclose(f);
  CommandResult r = curl({"-v", "-H", "Connection: keep-alive", "-F", "file=@" + file, "-o", "/dev/null",
                          std::string(kBoxUrl) + "/start.html", "--next", "-H", "Connection: keep-alive",
                          "-o", "/dev/null", std::string(kBoxUrl) + "/help/helpen.html"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("max=15"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("max=14"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("HTTP/1.1 400"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("HTTP/1.1 501"), std::string::npos) << r.output;
}

// 200 clients that connect and send nothing, held open; then curl, timed;
// then the box's established HTTP sockets, counted in its namespace.
const char *const kIdleCrowd = R"py(
import concurrent.futures, socket, subprocess, sys, time
# In parallel: a connect that meets a full listen queue waits for its
# second SYN, and those waits overlap.
t0 = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(20) as pool:
    idle = list(pool.map(lambda _: socket.create_connection(("192.0.2.10", 80), timeout=5), range(200)))
start = time.monotonic()
print(f"opened in {int((start - t0) * 1000)} ms")
curl = subprocess.run(["curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                       "http://192.0.2.10/help/helpen.html"], capture_output=True, text=True)
ms = int((time.monotonic() - start) * 1000)
# Sockets still in the listen queue are established too, but no process
# holds them yet: only the daemon's own count.
ss = subprocess.run(["ip", "netns", "exec", sys.argv[1], "ss", "-Htnp", "state", "established",
                     "( sport = :80 )"], capture_output=True, text=True)
held = [l for l in ss.stdout.splitlines() if "users:" in l]
print(f"status {curl.stdout} ms {ms} established {len(held)}")
)py";

// Clients that hold sockets open without a request cannot lock others out:
// the clients beyond the cap wait in the listen queue, each taking the place
// of the one idle longest once that one has sent nothing for a moment, and
// the daemon never holds more than its 32 sockets.
TEST_F(WebBox, CurlIsServedPromptlyBehind200SilentClients) {
  WebFixture fixture(false);
  ASSERT_TRUE(start(fixture));
  CommandResult r = inLan({"python3", "-c", kIdleCrowd, box.boxNamespace()}, 60);
  ASSERT_EQ(r.status, 0) << r.output;
  std::smatch m;
  const std::regex line("status (\\d+) ms (\\d+) established (\\d+)");
  ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
  EXPECT_EQ(m[1], "200") << r.output;
  EXPECT_LT(std::stoi(m[2]), 3000) << r.output;
  EXPECT_LE(std::stoi(m[3]), 32) << r.output;
}

// "/" is the login page, which sends a box without logins on to the start page.
const char *const kIndexText = "Device overview";

TEST_F(WebBox, BrowserLoadsTheIndexPageOverHttpAndHttps) {
  WebFixture fixture(true);
  ASSERT_TRUE(start(fixture));
  CommandResult plain = browse(std::string(kBoxUrl) + "/", "http");
  EXPECT_NE(plain.output.find(kIndexText), std::string::npos) << plain.output;
  CommandResult tls = browse(std::string(kBoxTlsUrl) + "/", "https");
  EXPECT_NE(tls.output.find(kIndexText), std::string::npos) << tls.output;
}

// With plain HTTP refused, HTTP clients get the redirector page and HTTPS
// clients the page itself.
TEST_F(WebBox, BrowserOverPlainHttpMeetsTheRedirectorWhenHttpIsRefused) {
  WebFixture fixture(true, " http_allowed = off\n");
  ASSERT_TRUE(start(fixture));
  CommandResult plain = browse(std::string(kBoxUrl) + "/", "http-refused");
  EXPECT_NE(plain.output.find("This device is reached over HTTPS."), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find(kIndexText), std::string::npos) << plain.output;
  CommandResult tls = browse(std::string(kBoxTlsUrl) + "/", "https-http-refused");
  EXPECT_NE(tls.output.find(kIndexText), std::string::npos) << tls.output;
}

} // namespace
