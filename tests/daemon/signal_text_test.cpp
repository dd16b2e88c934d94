#include "vevevadezi/vym/daemon/signal_text.h"

#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

using namespace vym::daemon;

namespace {

std::string str(const SignalText &t) {
  return std::string(t.data(), t.length());
}

TEST(SignalText, DecimalMatchesPrintf) {
  for (long long value : {0LL, 7LL, -7LL, 10LL, 1234567890LL, static_cast<long long>(INT_MIN),
                          static_cast<long long>(INT_MAX), LLONG_MIN, LLONG_MAX}) {
    SignalText t;
    t.decimal(value);
    char expected[32];
    snprintf(expected, sizeof(expected), "%lld", value);
    EXPECT_EQ(str(t), expected) << value;
  }
}

TEST(SignalText, HexPadsToTheMinimumAndShowsWideValuesWhole) {
  struct Case {
    unsigned long long value;
    int digits;
    const char *expected;
  } cases[] = {
      {0, 8, "00000000"},
      {0x2a, 8, "0000002a"},
      {0xdeadbeef, 8, "deadbeef"},
      {0x7ffe0e91ef90ULL, 8, "7ffe0e91ef90"},
      {0xffffffffffffffffULL, 8, "ffffffffffffffff"},
      {0x5, 0, "5"},
  };
  for (const Case &c : cases) {
    SignalText t;
    t.hex(c.value, c.digits);
    EXPECT_EQ(str(t), c.expected);
  }
}

TEST(SignalText, TextBeyondTheCapacityIsDroppedNotOverrun) {
  SignalText t;
  std::string longText(SignalText::kCapacity + 100, 'x');
  t.text("ab").text(longText.c_str()).decimal(12345).character('!');
  EXPECT_EQ(t.length(), SignalText::kCapacity);
  EXPECT_EQ(str(t).substr(0, 3), "abx");
  EXPECT_EQ(str(t).back(), 'x');
}

TEST(SignalText, ReportLineMatchesTheDaemonsFormat) {
  struct Case {
    int sig;
    const char *task;
    int shutdowns;
    int sigInts;
  } cases[] = {{15, "NoTask", 1, 0}, {2, "LazyHubWatcher", 3, 2}, {8, "HTTPD", 0, 0}, {13, "", -1, INT_MAX}};
  for (const Case &c : cases) {
    SignalText t;
    formatSignalReport(t, c.sig, c.task, c.shutdowns, c.sigInts);
    char expected[128];
    snprintf(expected, sizeof(expected), "sigXXX(%d) <%s> shutdowns:%d sigInts:%d\n", c.sig, c.task,
             c.shutdowns, c.sigInts);
    EXPECT_EQ(str(t), expected);
  }
}

TEST(SignalText, WriteToDeliversEverythingAndEmptiesTheBuffer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  SignalText t;
  t.text("line one\n").text("line two\n");
  EXPECT_TRUE(t.writeTo(fds[1]));
  EXPECT_EQ(t.length(), 0u);
  char buffer[64] = {};
  ssize_t n = read(fds[0], buffer, sizeof(buffer) - 1);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "line one\nline two\n");
  close(fds[0]);

  // A closed reader: the write fails and is reported, without SIGPIPE killing
  // the test (ignored here as the daemon's report handler does).
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  t.text("lost");
  EXPECT_FALSE(t.writeTo(fds[1]));
  sigaction(SIGPIPE, &previous, nullptr);
  close(fds[1]);
}

} // namespace
