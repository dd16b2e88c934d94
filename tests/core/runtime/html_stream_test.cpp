// The stream task: what its body writes reaches the pipe's reader, a long
// printf is cut, and a reader that goes away ends the writes at once.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <string>
#include <unistd.h>

#include "vevevadezi/vym/core/runtime/html_stream.h"

#include "support/pipe_text.h"

using vym::runtime::HtmlStream;

namespace {

std::atomic<int> lastResult{1};
std::atomic<int> lastTotal{-1};
std::atomic<bool> bodyDone{false};

TEST(HtmlStream, BodyOutputReachesTheReaderAndLongTextIsCut) {
  int result = HtmlStream::launch(new HtmlStream("DirStream"), [](HtmlStream &s) {
    s.printf("<h3>%s</h3>\n", "head");
    std::string big(5000, 'x');
    s.printf("%s", big.c_str());
  });
  ASSERT_GT(result, 0);
  EXPECT_EQ(HtmlStream::kPipeReadState, result & 0xff);
  std::string text = readAll(result >> 8);
  EXPECT_EQ("<h3>head</h3>\n" + std::string(HtmlStream::kFormatSize - 1, 'x'), text);
}

TEST(HtmlStream, AReaderThatGoesAwayFailsTheWritesAtOnce) {
  bodyDone = false;
  int result = HtmlStream::launch(new HtmlStream("Usb Info"), [](HtmlStream &s) {
    // Far more than a pipe holds: without a reader the writes must fail, not
    // wait for the minute of the write time-out.
    std::string chunk(4000, 'y');
    int r = 0;
    for (int i = 0; i < 100000 && r == 0; ++i)
      r = s.write(chunk.data(), static_cast<int>(chunk.size()));
    lastResult = r;
    lastTotal = s.total();
    bodyDone = true;
  });
  ASSERT_GT(result, 0);
  int fd = result >> 8;
  char first[100];
  struct pollfd pfd = {fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&pfd, 1, 30000));
  ASSERT_GT(read(fd, first, sizeof first), 0);
  close(fd);
  for (int i = 0; i < 3000 && !bodyDone; ++i)
    usleep(10000);
  ASSERT_TRUE(bodyDone) << "the body is still writing into a pipe nobody reads";
  EXPECT_EQ(-1, lastResult.load());
  EXPECT_LT(lastTotal.load(), 4000 * 1000);
}

TEST(HtmlStream, AFullPipeFailsTheWriteAfterTheWait) {
  bodyDone = false;
  auto *stream = new HtmlStream("FileStream");
  stream->setWriteTimeoutMs(200);
  int result = HtmlStream::launch(stream, [](HtmlStream &s) {
    std::string chunk(65536, 'z');
    int r = 0;
    for (int i = 0; i < 64 && r == 0; ++i)
      r = s.write(chunk.data(), static_cast<int>(chunk.size()));
    lastResult = r;
    bodyDone = true;
  });
  ASSERT_GT(result, 0);
  for (int i = 0; i < 3000 && !bodyDone; ++i)
    usleep(10000);
  ASSERT_TRUE(bodyDone);
  EXPECT_EQ(-1, lastResult.load());
  close(result >> 8);
}

} // namespace
