#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "form_fixture.h"
#include "support/pipe_text.h"
#include "vevevadezi/vym/core/config/product_info.h"
#include "vevevadezi/vym/maint/update_state.h"
#include "vevevadezi/vym/web/forms/maintenance_pages.h"

namespace vym::web::testing {
namespace {

// The body a stream task writes into its pipe, to its end.
std::string streamText(int result) {
  return result > 1 ? readAll(result >> 8) : std::string();
}

class MaintenancePagesTest : public FormTest {
protected:
  void SetUp() override {
    FormTest::SetUp();
    params::setParamTable(table.get());
    installMaintenancePages(*registry);
    maint::setUpdateState(maint::UpdatePrenatal);
    maint::resetUpdateState();
  }
  void TearDown() override {
    params::setParamTable(nullptr);
    maint::setUpdateState(maint::UpdatePrenatal);
    maint::resetUpdateState();
    FormTest::TearDown();
  }
  // A file in the test root holding text, opened for reading (an upload).
  static std::string var(FakeRequest &r, const char *name) {
    const char *v = r.store.find(name);
    return v != nullptr ? v : "";
  }
  int upload(const std::string &text) {
    std::string path = root.host("/upload.bin");
    FILE *f = fopen(path.c_str(), "we");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
};

TEST_F(MaintenancePagesTest, UpdateStatusFollowsTheWriterState) {
  struct Case {
    int state;
    int percent;
    const char *message;
    int shownPercent;
    int refreshDelay;
    const char *refreshTarget;
  };
  const Case cases[] = {
      {maint::UpdatePrenatal, 0, "Idle (ready for update)", 0, -1, ""},
      {maint::UpdateAlive, 0, "Update is starting. Please wait...", 0, 1, "/maintenance/update.html"},
      {maint::UpdateWorking, 50, "Update in progress: 50&#37; done. Please wait...", 50, 1,
       "/maintenance/update.html"},
      {maint::UpdateWorking, 99, "Update in progress: 98&#37; done. Please wait...", 96, 1,
       "/maintenance/update.html"},
      {maint::UpdateWaitingForRestart, 97, "Update in progress: 99&#37; done. Please wait...", 96, 1,
       "/maintenance/update.html"},
      {maint::UpdateRestart, 99, "The device is restarting.", 96, 15, "/start.html"},
  };
  for (const Case &c : cases) {
    maint::setUpdateState(c.state);
    maint::setUpdatePercentDone(c.percent);
    auto r = request("/maintenance/update.html", "");
    int percent = updateStatusVars(*r);
    EXPECT_EQ(var(*r, "DisplayMsg"), std::string(c.message)) << c.state;
    EXPECT_EQ(var(*r, "DonePerCent"), std::to_string(c.shownPercent)) << c.state;
    EXPECT_EQ(r->refreshDelay, c.refreshDelay) << c.state;
    EXPECT_EQ(r->refreshTarget, c.refreshTarget) << c.state;
    EXPECT_EQ(r->contentType, "text/html");
    EXPECT_EQ(percent > 0, c.state >= maint::UpdateVerifying) << c.state;
  }
  maint::setUpdateState(maint::UpdateError);
  maint::setUpdateErrorCode(maint::UpdateErrBadImage);
  maint::setUpdateResultText("failed");
  auto r = request("/maintenance/update.html", "");
  updateStatusVars(*r);
  EXPECT_EQ(var(*r, "FlasherInfo"), std::string("failed"));
  EXPECT_EQ(std::string(var(*r, "DisplayMsg")).rfind("Update failed:Error:7", 0), 0u)
      << var(*r, "DisplayMsg");
}

TEST_F(MaintenancePagesTest, ARefusedUploadReachesNoWriterAndSaysWhy) {
  std::string header(128, '\0');
  header.replace(0, 4, "LBPQ"); // wrong magic
  struct Case {
    const char *name;
    int state;
    std::string file;
    bool tooLarge = false; // the server dropped the upload for its size
  };
  const Case cases[] = {
      {"no file", maint::UpdatePrenatal, ""},
      {"garbage", maint::UpdatePrenatal, "not an image"},
      {"wrong magic", maint::UpdatePrenatal, header + "payload"},
      {"while a writer runs", maint::UpdateWorking, "not an image"},
      {"above the server's upload limit", maint::UpdatePrenatal, "", true},
  };
  for (const Case &c : cases) {
    maint::setUpdateState(c.state);
    auto r = request("/maintenance/updatecheck.html", "");
    r->uploadFd = c.file.empty() ? -1 : upload(c.file);
    r->uploadTooLarge = c.tooLarge;
    int result = updateCheckPage(*r);
    std::string page = pipeText(result);
    EXPECT_EQ(page, "{./wait4.html}\n") << c.name;
    EXPECT_EQ(var(*r, "DisplayMsg"), std::string(c.tooLarge ? kUpdateTooLarge : kUpdateUnrecognizable))
        << c.name;
    EXPECT_EQ(r->refreshTarget, "/maintenance/update.html") << c.name;
    EXPECT_EQ(maint::updateState(),
              c.state == maint::UpdateWorking ? maint::UpdateWorking : maint::UpdatePrenatal)
        << c.name << ": no writer started, a running one untouched";
  }
}

TEST_F(MaintenancePagesTest, DownloadsChooseFileTypeAndName) {
  snprintf(config::productInfo().default_name, sizeof(config::productInfo().default_name), "%s", "VYM-00AA");
  ASSERT_EQ(table->save(params::ParamTable::kFile), 0);
  root.makeDir("/tmp");
  root.write("/tmp/tmp.bmp", "BMdata", 0744);
  struct Case {
    const char *page;
    const char *type;
    const char *name;
    const char *contains;
  };
  const Case cases[] = {
      {"/bin/parameters", "application/octet-stream", "VYM-00AA_parameters.txt", "admin_hash         = md5"},
      {"/txt/parameters.txt", "text/plain", "", "admin_hash         = md5"},
      {"/bin/cpu.bmp", "application/octet-stream", "VYM-00AA_cpuUsage.bmp", "BMdata"},
  };
  for (const Case &c : cases) {
    auto r = request(c.page, "");
    std::string body = streamText(fileDownloadPage(*r));
    EXPECT_EQ(r->contentType, c.type) << c.page;
    EXPECT_EQ(r->attachmentName, c.name) << c.page;
    EXPECT_NE(body.find(c.contains), std::string::npos) << c.page << ": [" << body << "]";
  }
  auto r = request("/maintenance/update.html", "");
  EXPECT_EQ(pipeText(fileDownloadPage(*r)), "{./wait4.html}\n");
  EXPECT_EQ(var(*r, "DisplayMsg"), std::string("Invalid request."));
}

TEST_F(MaintenancePagesTest, ResetDeletesTheParameterFileAndRestarts) {
  ASSERT_EQ(table->save(params::ParamTable::kFile), 0);
  auto r = request("/maintenance/reset.cgi", "cold=1");
  EXPECT_GT(resetPage(*r), 1);
  EXPECT_EQ(access(root.host("/etc/params.dat").c_str(), F_OK), -1);
  EXPECT_EQ(effectLog.restarts, 1);
  EXPECT_EQ(runtime::exitCode.load(), 2);
}

} // namespace
} // namespace vym::web::testing
