// The information pages of the daemon in the simulated box, read by a
// headless browser from "lan" with a simulated device plugged: the index and
// its links, the thread table with the daemon's tasks, the veth driver's
// statistics with the simulated PHY's EEE registers, the USB usage and device
// tables, the load graph and partitions, the IP filter, the Wi-Fi page and
// the memory card page; the load graph with the supervisor's samples. With VYM_KEEP_SCREENSHOTS set the
// browser's pictures go there for a person to look at.
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <regex>
#include <stdlib.h>
#include <string>
#include <vector>

#include "box_harness.h"
#include "vevevadezi/vym/core/files/load_graph.h"
#include "vevevadezi/vym/core/runtime/load_history.h"

namespace {

constexpr int kScanMs = 60000;
// The second sample of the load history (the first only records the counters)
// comes two seconds after the start at the default interval.
constexpr int kSampleMs = 60000;

class InfoBox : public ::testing::Test {
protected:
  void SetUp() override {
    BoxOptions options;
    options.fixture = "twophy";
    ASSERT_TRUE(box.start(options)) << box.startOutput();
    ASSERT_TRUE(box.waitForStderr(kBanner, kBannerMs).has_value()) << "no start banner";
    // The banner comes before the web server opens its port.
    ASSERT_TRUE(box.waitForListening(80, kBannerMs)) << "no web server";
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 60) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  // The DOM the browser built for a page; its picture goes to
  // VYM_KEEP_SCREENSHOTS when set.
  std::string browse(const std::string &page, const std::string &name) {
    return browseInLan(box, kBoxUrl + page, "info-" + name);
  }
  Box box;
};

TEST_F(InfoBox, EveryInformationPageWithADevicePlugged) {
  std::string answer = box.control({"plug", "loopback", "1", "1.2", "INFO-LOOP"});
  ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
  // The device table lists the device once the server has scanned it.
  std::string usb;
  ASSERT_TRUE(box.waitFor(
      [&] {
        usb = inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/info/usb"}).output;
        return usb.find("INFO-LOOP") != std::string::npos;
      },
      kScanMs))
      << usb;

  struct Case {
    const char *page, *name;
    std::vector<const char *> shows;
  };
  const Case cases[] = {
      {"/info/index.html", "index", {"href=\"/info/threads\"", "href=\"/info/dir?/sys/bus/usb/devices\""}},
      {"/info/threads", "threads", {"Thread Information Table", "<td>HTTPD</td>"}},
      {"/info/net",
       "net",
       {"Net interface statistics", "MMD7 eee advertise</td><td>0x06</td>", "peer_ifindex"}},
      {"/info/usb", "usb", {"Devs/Slot", "INFO-LOOP", "Population:"}},
      {"/info/dev", "dev", {"CPU/Memory load", "src=\"/bin/cpu.bmp\"", "RamFS"}},
      {"/info/filter", "filter", {"IP Filter", "HTTP Port:80 is"}},
      {"/info/wlan", "wlan", {"CARDs MAC Addr:"}},
      {"/maintenance/sdcard.html", "sdcard", {"SD card not found, please insert SD card."}},
  };
  for (const Case &c : cases) {
    std::string dom = browse(c.page, c.name);
    for (const char *text : c.shows)
      EXPECT_NE(dom.find(text), std::string::npos) << c.page << " lacks " << text << ":\n" << dom;
  }
}

// The supervisor samples the CPU and memory load every `cpuLoadPoll` seconds
// (the catalogue's default, 1): the graph that the device information page
// draws shows samples, not the empty history it starts with.
TEST_F(InfoBox, LoadGraphShowsTheSupervisorsSamples) {
  using namespace vym::runtime;
  const LoadRings none{}; // the history before its first sample
  const std::string empty =
      vym::files::LoadGraph(kLoadHistoryLength, kLoadScale)
          .render(none.cpu, none.memUsed, none.memAvail, kLoadHistoryLength, none.index);
  std::string graph;
  EXPECT_TRUE(box.waitFor(
      [&] {
        inLan({"curl", "-sS", "-o", "/dev/null", "--max-time", "10", kBoxUrl + "/info/dev"});
        std::ifstream file(box.root() + vym::files::LoadGraph::kFile, std::ios::binary);
        graph.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return graph.size() == empty.size() && graph != empty;
      },
      kSampleMs))
      << (graph.size() == empty.size() ? "the load graph shows no sample" : "no load graph of 768 x 128");
}

// HEAD of a generated page is answered with its header alone; a request
// pipelined behind it on the same connection gets its own answer next.
TEST_F(InfoBox, HeadOfAGeneratedPageLeavesTheNextAnswerInPlace) {
  const char *const pipelined = "import socket, sys\n"
                                "s = socket.create_connection(('192.0.2.10', 80), 10)\n"
                                "s.settimeout(10)\n"
                                "s.sendall(sys.argv[1].encode())\n"
                                "data = b''\n"
                                "while True:\n"
                                "    chunk = s.recv(65536)\n"
                                "    if not chunk:\n"
                                "        break\n"
                                "    data += chunk\n"
                                "sys.stdout.buffer.write(data)\n";
  std::string style = inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/style.css"}).output;
  ASSERT_GT(style.size(), 100u) << style;
  for (const char *path : {"/info/threads", "/info/dev", "/info/net", "/info/usb", "/bin/cpu.bmp",
                           "/txt/parameters.txt", "/bin/parameters"}) {
    SCOPED_TRACE(path);
    std::string requests = std::string("HEAD ") + path +
                           " HTTP/1.1\r\nHost: 192.0.2.10\r\nConnection: keep-alive\r\n\r\n"
                           "GET /style.css HTTP/1.1\r\nHost: 192.0.2.10\r\nConnection: close\r\n\r\n";
    std::string answers = inLan({"python3", "-c", pipelined, requests}).output;
    size_t end = answers.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answers;
    EXPECT_EQ(answers.find("HTTP/1.1 200 OK\r\n"), 0u) << answers.substr(0, end);
    EXPECT_EQ(answers.find("HTTP/1.1 200 OK\r\n", end), end + 4) << answers.substr(0, 600);
    size_t styleEnd = answers.find("\r\n\r\n", end + 4);
    ASSERT_NE(styleEnd, std::string::npos) << answers.substr(0, 600);
    EXPECT_EQ(answers.substr(styleEnd + 4), style) << answers.substr(0, 600);
  }
}

// The file and directory pages take any path, but "/" is the box root: ".."
// never reaches the host's files above it, as nothing lies above the
// appliance's "/".
TEST_F(InfoBox, FileAndDirectoryPagesStayInsideTheBoxRoot) {
  std::string outside = box.runDir() + "/outside-the-root";
  ASSERT_TRUE(std::ofstream(outside) << "host file outside the box root\n");
  ASSERT_TRUE(std::ofstream(box.root() + "/inside-the-root") << "box file\n");
  std::string climb = "/../../../../../../../..";
  std::string file =
      inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/info/file?" + climb + outside}).output;
  EXPECT_EQ(file.find("host file outside the box root"), std::string::npos) << file;
  file =
      inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/info/file?" + climb + "/inside-the-root"}).output;
  EXPECT_NE(file.find("box file"), std::string::npos) << file;
  // The listing of the top is the box root's: its "sim" folder, not the host's "usr".
  std::string dir = inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/info/dir?" + climb + "/"}).output;
  EXPECT_NE(dir.find("inside-the-root"), std::string::npos) << dir;
  EXPECT_EQ(dir.find("outside-the-root"), std::string::npos) << dir;
}

} // namespace
