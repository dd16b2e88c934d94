// The page table, finding pages, access by level and session, and the
// parameter answers the templates get from the registry.
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "page_fakes.h"
#include "support/case_name.h"
#include "vevevadezi/vym/params/param_hooks.h"
#include "vevevadezi/vym/params/param_table.h"
#include "vevevadezi/vym/web/pages/page_registry.h"
#include "vevevadezi/vym/web/pages/server_pages.h"

using namespace vym::web;
using namespace vym::web::testing;

namespace {

class RegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    vym::params::setParamHooks(vym::params::ParamHooks{});
    table = vym::params::ParamTable::build();
    ASSERT_NE(nullptr, table);
    registry = std::make_unique<DevicePageRegistry>(*table, 0);
    registry->setSessions(&sessions);
  }
  void setSessKeys(bool on) { ASSERT_NE(0, table->find("sessKeys")->set(on ? "on" : "off")); }

  std::unique_ptr<vym::params::ParamTable> table;
  std::unique_ptr<DevicePageRegistry> registry;
  FakeSessions sessions;
};

// Every row against the table written out beside this test.
TEST_F(RegistryTest, TableHoldsEveryRow) {
  std::ifstream in(VYM_WEB_TEST_DIR "/pages/page_table.golden");
  ASSERT_TRUE(in.good());
  std::map<std::string, PageHandlerId> handlerOfName;
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, '|');) {
      cells.push_back(cell);
    }
    ASSERT_EQ(6u, cells.size()) << line;
    int row = std::stoi(cells[0]);
    const PageEntry *page = registry->entry(row);
    ASSERT_NE(nullptr, page) << line;
    EXPECT_STREQ(cells[1].c_str(), page->path) << line;
    EXPECT_EQ(std::stoi(cells[2]), page->level) << line;
    EXPECT_EQ(cells[3] == "raw" ? PageKind::Raw : PageKind::Template, page->kind) << line;
    EXPECT_EQ(cells[4] == "yes", page->refreshSession) << line;
    // Rows of one handler share it; "none" is no handler.
    auto known = handlerOfName.emplace(cells[5], page->handler);
    EXPECT_EQ(known.first->second, page->handler) << line;
    EXPECT_EQ(cells[5] == "none", page->handler == PageHandlerId::none) << line;
    EXPECT_EQ(row, registry->findPage(page->path)) << line;
    ++rows;
  }
  EXPECT_EQ(rows, registry->pageCount());
}

TEST_F(RegistryTest, FindsPagesByExactPath) {
  struct Case {
    const char *path;
    int row;
  } cases[] = {
      {"/start.html", 2},    {"/maintenance/showparams.html", 55},
      {"/bin/cpu.bmp", 82},  {"/a.css", 0},
      {"/pics/logo.png", 0}, {"/x.html", -1},
      {"/START.HTML", 0},    {"/a.h", 0},
      {".html", 0},          {"/b.html", -1},
      {"/start.html/", 0},   {"", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.row, registry->findPage(c.path)) << c.path;
  }
  EXPECT_EQ(-1, registry->findPage(nullptr));
  vym::web::PageRegistry empty(nullptr, 0, *table);
  EXPECT_EQ(-1, empty.findPage("/start.html"));
  // Every page of the device's table is found at its row.
  for (int row = 0; row < registry->pageCount(); ++row) {
    EXPECT_EQ(row, registry->findPage(registry->entry(row)->path)) << registry->entry(row)->path;
  }
  // A path listed twice finds its first row.
  const vym::web::PageEntry rows[] = {
      {"/", 0, vym::web::PageKind::Raw, false, vym::web::PageHandlerId::none},
      {"/z.html", 0, vym::web::PageKind::Raw, false, vym::web::PageHandlerId::none},
      {"/b.html", 0, vym::web::PageKind::Raw, false, vym::web::PageHandlerId::none},
      {"/z.html", 0, vym::web::PageKind::Raw, false, vym::web::PageHandlerId::none},
      {"/a.html", 0, vym::web::PageKind::Raw, false, vym::web::PageHandlerId::none},
      {"/b.html", 0, vym::web::PageKind::Raw, false, vym::web::PageHandlerId::none},
  };
  vym::web::PageRegistry twice(rows, 6, *table);
  EXPECT_EQ(1, twice.findPage("/z.html"));
  EXPECT_EQ(2, twice.findPage("/b.html"));
  EXPECT_EQ(4, twice.findPage("/a.html"));
  EXPECT_EQ(-1, twice.findPage("/c.html"));
}

struct AccessCase {
  const char *cookie; // null: no cookie header
  int row;
  bool allowed;
  const char *errMsg;  // null: none set
  const char *sessAdm; // null: none set
  int sessionLevel;
};

// sessKeys on: the matrix of cookie and page level.
TEST_F(RegistryTest, AccessBySessionAndLevel) {
  setSessKeys(true);
  const char *kNot = PageRegistry::kNotLoggedIn;
  const char *kBad = PageRegistry::kInvalidKey;
  const char *kOld = PageRegistry::kTimedOut;
  const char *kLow = PageRegistry::kInsufficientRights;
  const std::string user = std::string("SessKey=") + FakeSessions::kUser;
  const std::string admin = std::string("a=1; SessKey=") + FakeSessions::kAdmin + "; b=2";
  const std::string expired = std::string("SessKey=") + FakeSessions::kExpired;
  const char *unknown = "SessKey=0123456789abcdef";
  const char *malformed = "SessKey=ABC; x=USERUSERUSERUSER";
  // Rows: 1 level 0, 5 level 1, 2 level 2, 4 level 3.
  const AccessCase cases[] = {
      {nullptr, 1, true, nullptr, nullptr, -1},         {nullptr, 5, true, nullptr, nullptr, -1},
      {nullptr, 2, false, kNot, nullptr, -1},           {nullptr, 4, false, kNot, nullptr, -1},
      {malformed, 1, true, nullptr, nullptr, -1},       {malformed, 5, true, nullptr, nullptr, -1},
      {malformed, 2, false, kBad, nullptr, -1},         {malformed, 4, false, kBad, nullptr, -1},
      {unknown, 1, true, nullptr, nullptr, -1},         {unknown, 5, true, nullptr, nullptr, -1},
      {unknown, 2, false, kBad, nullptr, -1},           {unknown, 4, false, kBad, nullptr, -1},
      {expired.c_str(), 1, true, nullptr, nullptr, -1}, {expired.c_str(), 5, true, nullptr, nullptr, -1},
      {expired.c_str(), 2, false, kOld, nullptr, -1},   {expired.c_str(), 4, false, kOld, nullptr, -1},
      {user.c_str(), 1, true, nullptr, nullptr, -1},    {user.c_str(), 5, true, nullptr, "0", 2},
      {user.c_str(), 2, true, nullptr, "0", 2},         {user.c_str(), 4, false, kLow, nullptr, -1},
      {admin.c_str(), 1, true, nullptr, nullptr, -1},   {admin.c_str(), 5, true, nullptr, "1", 3},
      {admin.c_str(), 2, true, nullptr, "1", 3},        {admin.c_str(), 4, true, nullptr, "1", 3},
  };
  for (const AccessCase &c : cases) {
    FakeRequest request;
    if (c.cookie != nullptr) {
      request.headers["cookie"] = c.cookie;
    }
    std::string what =
        std::string(c.cookie != nullptr ? c.cookie : "(none)") + " row " + std::to_string(c.row);
    EXPECT_EQ(c.allowed ? 1 : 0, registry->checkAccess(c.row, request)) << what;
    const char *err = request.store.find("ErrMsg");
    EXPECT_STREQ(c.errMsg, err) << what;
    EXPECT_STREQ(c.sessAdm, request.store.find("SessAdm")) << what;
    EXPECT_EQ(c.sessionLevel, request.sessionLevel) << what;
  }
}

// The levels of the rows as the golden table lists them (row -> level).
std::map<int, int> goldenLevels() {
  std::ifstream in(VYM_WEB_TEST_DIR "/pages/page_table.golden");
  std::map<int, int> levels;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::stringstream cells(line);
    std::string row, path, level;
    std::getline(cells, row, '|');
    std::getline(cells, path, '|');
    std::getline(cells, level, '|');
    levels[std::stoi(row)] = std::stoi(level);
  }
  return levels;
}

// sessKeys on: every row of the table without a session, with a user's and
// with an administrator's. Levels 0 and 1 are open, 2 needs a login, 3 an
// administrator.
TEST_F(RegistryTest, EveryRowWithoutAUserAndAnAdminSession) {
  setSessKeys(true);
  std::map<int, int> levels = goldenLevels();
  ASSERT_EQ(static_cast<size_t>(registry->pageCount()), levels.size());
  const struct {
    const char *name;
    const char *cookie;
    int rights; // the highest level served
    const char *refused;
  } sessions[] = {
      {"no session", nullptr, 1, PageRegistry::kNotLoggedIn},
      {"user", FakeSessions::kUser, 2, PageRegistry::kInsufficientRights},
      {"admin", FakeSessions::kAdmin, 3, nullptr},
  };
  for (const auto &session : sessions) {
    for (const auto &[row, level] : levels) {
      FakeRequest request;
      if (session.cookie != nullptr) {
        request.headers["cookie"] = std::string("SessKey=") + session.cookie;
      }
      std::string what = std::string(session.name) + " row " + std::to_string(row);
      bool served = level <= session.rights;
      EXPECT_EQ(served ? 1 : 0, registry->checkAccess(row, request)) << what;
      EXPECT_STREQ(served ? nullptr : session.refused, request.store.find("ErrMsg")) << what;
    }
  }
}

TEST_F(RegistryTest, WithoutLoginsEveryPageIsOpenWithAdminRights) {
  setSessKeys(false);
  ASSERT_NE(0, table->find("admin_name")->set("<i>adm</i>"));
  for (int row = 0; row < registry->pageCount(); ++row) {
    FakeRequest request;
    EXPECT_EQ(1, registry->checkAccess(row, request)) << row;
    EXPECT_STREQ("1", request.store.find("SessAdm")) << row;
    EXPECT_STREQ("&lt;i&gt;adm&lt;/i&gt;", request.store.find("SessUsr")) << row;
  }
}

TEST_F(RegistryTest, SessionVariablesAndRefreshOfTheVisit) {
  setSessKeys(true);
  FakeRequest request;
  request.headers["cookie"] = std::string("SessKey=") + FakeSessions::kUser;
  EXPECT_EQ(1, registry->checkAccess(2, request));
  EXPECT_STREQ(FakeSessions::kUser, request.store.find("SessKey"));
  EXPECT_STREQ("&lt;b&gt;bob&lt;/b&gt;", request.store.find("SessUsr"));
  FakeRequest poll;
  poll.headers["cookie"] = std::string("SessKey=") + FakeSessions::kExpired;
  EXPECT_EQ(0, registry->checkAccess(54, poll));
  EXPECT_STREQ(PageRegistry::kTimedOut, poll.store.find("ErrMsg"));
  ASSERT_EQ(2u, sessions.lookups.size());
  EXPECT_TRUE(sessions.lookups[0].second);  // /start.html keeps the session alive
  EXPECT_FALSE(sessions.lookups[1].second); // polling the update check does not
}

TEST(SessionCookie, TakesOnlyTheWholeSessKeyCookie) {
  struct Case {
    const char *cookie;
    CookieKey result;
    const char *key;
  } cases[] = {
      {"SessKey=ABCDEFGHIJKLMNOP", CookieKey::Valid, "ABCDEFGHIJKLMNOP"},
      {"a=1; SessKey=ABCDEFGHIJKLMNOP; b=2", CookieKey::Valid, "ABCDEFGHIJKLMNOP"},
      {"a=1;SessKey=ABCDEFGHIJKLMNOP", CookieKey::Valid, "ABCDEFGHIJKLMNOP"},
      {"XSessKey=ABCDEFGHIJKLMNOP", CookieKey::None, ""},
      {"a=SessKey=ABCDEFGHIJKLMNOP", CookieKey::None, ""},
      {"SessKey=ABCD; b=EFGHIJKLMNOP", CookieKey::Malformed, ""},
      {"SessKey=ABCDEFGHIJKLMNOPQ", CookieKey::Malformed, ""},
      {"SessKey=ABCDEFGH-JKLMNOP", CookieKey::Malformed, ""},
      {"SessKey=", CookieKey::Malformed, ""},
      {"", CookieKey::None, ""},
      {nullptr, CookieKey::None, ""},
  };
  for (const Case &c : cases) {
    std::string key = "stale";
    EXPECT_EQ(c.result, sessionKeyFromCookie(c.cookie, key)) << (c.cookie ? c.cookie : "(null)");
    EXPECT_EQ(c.key, key) << (c.cookie ? c.cookie : "(null)");
  }
}

TEST_F(RegistryTest, ParameterCountsAndTextsForTemplates) {
  ASSERT_NE(0, table->find("ip_filter_3")->set("x<y"));
  std::string text;
  EXPECT_EQ(1, registry->paramRowCount(nullptr));
  EXPECT_EQ(9, registry->paramRowCount("ip_setby"));
  EXPECT_EQ(8, registry->paramRowCount("ip_filter_"));
  EXPECT_EQ(1, registry->paramRowCount("sys_name"));
  EXPECT_EQ(0, registry->paramRowCount("no_such"));
  struct Case {
    const char *name;
    int index;
    const char *text;
  } cases[] = {
      {"ip_setby", VariableStore::kNoIndex, "zconf"},
      {"ip_setby", 2, "dhcp"},
      {"ip_setby", 2 | 0x10000, "DHCP"},
      {"ip_filter_", 3, "x<y"},

      {"admin_name", VariableStore::kNoIndex, "Admin"},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(registry->paramText(c.name, c.index, text)) << c.name;
    EXPECT_EQ(c.text, text) << c.name << " " << c.index;
  }
  EXPECT_FALSE(registry->paramText("no_such", 0, text));
  EXPECT_FALSE(registry->paramText("ip_filter_", 9, text));
  EXPECT_FALSE(registry->paramText("ip_filter_", VariableStore::kNoIndex, text));
}

TEST_F(RegistryTest, HandlersPathsAndRefreshTarget) {
  FakeRequest request;
  setPageHandler(PageHandlerId::showParamsPage, nullptr);
  EXPECT_EQ(1, registry->callHandler(55, request));
  EXPECT_EQ(nullptr, request.store.find("params#"));
  installServerPageHandlers();
  vym::params::setParamTable(table.get());
  EXPECT_EQ(1, registry->callHandler(55, request));
  vym::params::setParamTable(nullptr);
  setPageHandler(PageHandlerId::showParamsPage, nullptr);
  EXPECT_EQ(table->countVisible(vym::params::ParamFlags::ReadOnly | vym::params::ParamFlags::NoSnmp),
            request.store.getCounter("params"));
  EXPECT_EQ(0, registry->callHandler(83, request));
  EXPECT_EQ(0, registry->callHandler(-1, request));

  int dir = -1;
  EXPECT_STREQ("/security/ssl.html", registry->currentPagePath(20, &dir));
  EXPECT_EQ(9, dir);
  EXPECT_STREQ("", registry->currentPagePath(-1, &dir));
  EXPECT_EQ(0, dir);
  EXPECT_STREQ("soSimple", registry->lastSlash(0));
  EXPECT_STREQ("ssl.html", registry->lastSlash(20));
  request.page = 20;
  registry->setRefreshToCurrent(request);
  EXPECT_EQ("/security/ssl.html", request.refreshTarget);
  request.page = -1;
  registry->setRefreshToCurrent(request);
  EXPECT_EQ("/index.html", request.refreshTarget);
  EXPECT_EQ(1, registry->isRawPage(0));
  EXPECT_EQ(0, registry->isRawPage(1));
  EXPECT_EQ(0, registry->isRawPage(99));
}

TEST_F(RegistryTest, ModelDirectoryOnlyForItsProduct) {
  EXPECT_EQ(nullptr, registry->modelName());
  DevicePageRegistry own(*table, 365);
  EXPECT_STREQ(DevicePageRegistry::kOwnPagesModel, own.modelName());
  // The product and the directory as the content image has them.
  for (unsigned product : {364u, 365u, 366u}) {
    DevicePageRegistry r(*table, product);
    EXPECT_STREQ(product == 365 ? "TAV630" : nullptr, r.modelName()) << product;
  }
}

} // namespace
