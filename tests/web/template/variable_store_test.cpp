// The variable store: what is kept, what a lookup finds, and how it grows.
#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "template_fakes.h"
#include "vevevadezi/vym/web/template/variable_lookup.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

TEST(VariableStore, FirstValueWinsAndNewlinesBecomeBreaks) {
  VariableStore store;
  store.setVar("ErrMsg", "first");
  store.setVar("ErrMsg", "second");
  store.setVar("Two", "a\nb");
  store.setVar("Part", "abcdef", 3);
  store.setVar("Nul", "ab\0cd", 5);
  EXPECT_STREQ("first", store.find("ErrMsg"));
  EXPECT_STREQ("a<br>\nb", store.find("Two"));
  EXPECT_STREQ("abc", store.find("Part"));
  EXPECT_STREQ("ab", store.find("Nul"));
  EXPECT_EQ(nullptr, store.find("Err"));
}

TEST(VariableStore, RefusedArgumentsStoreNothing) {
  VariableStore store;
  store.setVar(nullptr, "v");
  store.setVar("a", nullptr);
  store.setVar("b", "v", -1);
  store.setVarf(nullptr, "%d", 1);
  store.setVarf("c", nullptr);
  EXPECT_EQ(0u, store.used());
}

TEST(VariableStore, FormattedAndIndexedNamesAreCut) {
  VariableStore store;
  std::string longText(400, 'x');
  store.setVarf("F", "%s", longText.c_str());
  EXPECT_EQ(std::string(VariableStore::kMaxFormatted, 'x'), store.find("F"));
  std::string longName(100, 'n');
  store.setIndexedVar(longName.c_str(), 5, "v");
  EXPECT_STREQ("v", store.find(std::string(VariableStore::kMaxIndexedName, 'n').c_str()));
  store.setIndexedVarf("slot_", 12, "%02d", 3);
  EXPECT_STREQ("03", store.find("slot_", 12));
  EXPECT_STREQ("03", store.find("slot_12"));
}

TEST(VariableStore, CountersAndIndexedLookups) {
  VariableStore store;
  store.setVar("UTAB#", "4");
  store.setVar("port_10", "ten");
  store.setVar("port_1", "one");
  EXPECT_EQ(4, store.getCounter("UTAB"));
  EXPECT_EQ(-1, store.getCounter("NONE"));
  EXPECT_STREQ("one", store.find("port_", 1));
  EXPECT_STREQ("ten", store.find("port_", 10));
  EXPECT_EQ(nullptr, store.find("port_", 2));
  EXPECT_EQ(nullptr, store.find("port_"));
}

TEST(VariableStore, GrowsInStepsKeepingEntriesAndRecordsTheLargest) {
  VariableStore::resetStatistics();
  VariableStore store;
  store.setPageIndex(55);
  EXPECT_EQ(VariableStore::kInitialSize, store.capacity());
  std::string value(5000, 'v');
  store.setVar("early", "kept");
  store.setVar("big", value.c_str());
  EXPECT_EQ(0u, store.capacity() % VariableStore::kGrowStep);
  EXPECT_GE(store.capacity(), store.used());
  EXPECT_STREQ("kept", store.find("early"));
  EXPECT_EQ(value, store.find("big"));
  VariableStore::Statistics stats = VariableStore::statistics();
  EXPECT_EQ(store.capacity(), stats.maxCapacity);
  EXPECT_EQ(store.used(), stats.maxUsed);
  EXPECT_EQ(55, stats.maxUsedPage);
  store.clear();
  EXPECT_EQ(nullptr, store.find("early"));
  EXPECT_EQ(VariableStore::kInitialSize, store.capacity());
}

TEST(VariableStore, TextFromOutsideIsStoredAsText) {
  VariableStore store;
  store.setTextVar("UsbName", "<script>\"x\"&'{'</script>");
  EXPECT_STREQ("&lt;script&gt;&quot;x&quot;&amp;&#39;{&#39;&lt;/script&gt;", store.find("UsbName"));
}

TEST(GetVar, CutsToTheBufferAndReturnsTheFullLength) {
  FakeContext ctx;
  FakeHost host;
  ctx.store.setVar("V", "abcdef");
  char buf[8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(6, getVar(ctx, host, "V", VariableStore::kNoIndex, buf, 4));
  EXPECT_EQ("abcd####", std::string(buf, 8));
  EXPECT_EQ(6, getVar(ctx, host, "V", VariableStore::kNoIndex, buf, 8));
  EXPECT_STREQ("abcdef", buf);
  EXPECT_EQ(-1, getVar(ctx, host, nullptr, 0, buf, 8));
  // The request texts that need room give nothing in a small buffer.
  ctx.refresh = "<meta>";
  EXPECT_EQ(0, getVar(ctx, host, "MetaAutoRefresh", VariableStore::kNoIndex, buf, 8));
  EXPECT_EQ(0, getVar(ctx, host, "ChopProd", VariableStore::kNoIndex, buf, 8));
}

} // namespace
