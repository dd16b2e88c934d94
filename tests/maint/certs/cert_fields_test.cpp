// The certificate field store: slots and their text area, the date checks
// before a generation, and the store that is emptied, never freed, while
// readers use it.
#include "vevevadezi/vym/maint/cert_fields.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "vevevadezi/vym/core/files/cert_files.h"

using namespace vym::maint;

namespace {

class CertFieldsTest : public ::testing::Test {
protected:
  void SetUp() override {
    setCertGenState(CertGenIdle);
    releaseCertFields();
    fields = getCertFields();
  }
  void TearDown() override {
    setCertGenState(CertGenIdle);
    releaseCertFields();
  }
  void setDates(const char *sy, const char *sm, const char *sd, const char *ey, const char *em,
                const char *ed) {
    const char *values[] = {sy, sm, sd, ey, em, ed};
    for (int i = 0; i < 6; ++i)
      fields->setField(SlotSYear + i, values[i], -1, 0, nullptr, false);
  }
  void setSubject() {
    fields->setField(SlotCn, "box", -1, 0, nullptr, false);
    fields->setField(SlotOn, "Org", -1, 0, nullptr, false);
    fields->setField(SlotLn, "Town", -1, 0, nullptr, false);
    fields->setField(SlotCtry, "DE", -1, 0, nullptr, false);
  }

  CertFields *fields = nullptr;
};

TEST_F(CertFieldsTest, SlotNamesOfTheTemplates) {
  struct Case {
    const char *name;
    int slot;
  };
  const Case cases[] = {{"cn", 0},    {"dc", 6},    {"san", 7},   {"syear", 9},   {"eday", 14}, {"ct", 17},
                        {"sha2", 19}, {"i_cn", 20}, {"i_dc", 26}, {"i_mail", 28}, {"nope", -1}, {"", -1}};
  for (const Case &c : cases)
    EXPECT_EQ(certSlotByName(c.name), c.slot) << c.name;
}

TEST_F(CertFieldsTest, SetFieldPrefixesAndAppends) {
  EXPECT_EQ(fields->setField(SlotDc, "example", -1, 0, nullptr, false), 0);
  EXPECT_EQ(fields->setField(SlotDc, "com", -1, 0, nullptr, true), 0);
  EXPECT_EQ(fields->setField(SlotSan, "host1", -1, 0, "DNS:", false), 0);
  EXPECT_EQ(fields->setField(SlotSan, "10.0.0.1", -1, 0, " IP:", true), 0);
  EXPECT_EQ(fields->setField(SlotDc, "corp", -1, CertFields::kIssuerOffset, nullptr, false), 0);
  EXPECT_EQ(fields->setField(SlotDc, "example", -1, CertFields::kIssuerOffset, nullptr, true), 0);
  EXPECT_EQ(fields->setField(SlotCn, "abcdef", 3, 0, nullptr, false), 0);
  EXPECT_EQ(certField(SlotDc), "example/com");
  EXPECT_EQ(certField(SlotSan), "DNS:host1, IP:10.0.0.1");
  EXPECT_EQ(certField(SlotIssuer + SlotDc), "corp/example");
  EXPECT_EQ(certField(SlotCn), "abc");
  EXPECT_EQ(certField(SlotOu), "") << "unset";
}

TEST_F(CertFieldsTest, IllegalSlotIsRefusedWithItsMessage) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fields->setField(29, "x", -1, 0, nullptr, false), 1);
  EXPECT_EQ(fields->setField(SlotIssuer + SlotMail, "x", -1, 1, nullptr, false), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: illegal idx:29\nERROR: illegal idx:29\n");
  EXPECT_EQ(certField(29), "");
}

TEST_F(CertFieldsTest, AFullAreaRefusesWhatDoesNotFitAndKeepsTheRest) {
  // Fill the area so that exactly 10 bytes remain: 9 characters and a NUL.
  std::string big(CertFields::kAreaSize - 10 - 1, 'x');
  ASSERT_EQ(fields->setField(SlotCt, big.c_str(), -1, 0, nullptr, false), 0);
  EXPECT_EQ(fields->setField(SlotCn, "0123456789", -1, 0, nullptr, false), 1) << "one byte too long";
  EXPECT_EQ(fields->setField(SlotCn, "234567890", -1, 0, "1", true), 1) << "the prefix counts too";
  EXPECT_EQ(certField(SlotCt), big) << "a refused append leaves the previous text's end alone";
  EXPECT_EQ(fields->setField(SlotCn, "012345678", -1, 0, nullptr, false), 0) << "fits exactly";
  EXPECT_EQ(certField(SlotCn), "012345678");
  EXPECT_EQ(fields->setField(SlotOn, "", -1, 0, nullptr, false), 1) << "not even a NUL is left";
}

TEST_F(CertFieldsTest, ValidDatesTable) {
  struct Case {
    int y, m, d, valid;
  };
  const Case cases[] = {{2024, 2, 29, 1}, {2023, 2, 29, 0}, {2100, 2, 29, 0}, {2000, 2, 29, 1},
                        {1999, 1, 1, 0},  {2020, 4, 31, 0}, {2020, 4, 30, 1}, {2020, 12, 31, 1},
                        {2020, 13, 1, 0}, {2020, 0, 1, 0},  {2020, 1, 0, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(isValidDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(CertFieldsTest, ValidationOfTheGenerationInput) {
  struct Case {
    const char *what;
    int index;
    bool subject;
    const char *dates[6];
    int result;
  };
  const Case cases[] = {
      {"end before start", 3, true, {"2019", "5", "1", "2019", "4", "30"}, 0},
      {"equal dates", 3, true, {"2019", "5", "1", "2019", "5", "1"}, 1},
      {"31 April", 3, true, {"2019", "4", "31", "2029", "5", "1"}, 0},
      {"no subject", 3, false, {"2019", "5", "1", "2029", "5", "1"}, 0},
      {"a request ignores the dates", 6, true, {"", "", "", "", "", ""}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setCertGenState(CertGenIdle);
    releaseCertFields();
    fields = getCertFields();
    if (c.subject)
      setSubject();
    setDates(c.dates[0], c.dates[1], c.dates[2], c.dates[3], c.dates[4], c.dates[5]);
    EXPECT_EQ(fields->validateFor(c.index), c.result);
    EXPECT_EQ(certGenState(), c.result ? CertGenValidated : CertGenIdle);
    EXPECT_EQ(lastCertFile(), c.index) << "remembered either way";
  }
}

TEST_F(CertFieldsTest, ReleaseEmptiesUnlessAGenerationIsPrepared) {
  setSubject();
  fields->setKeyBits(2048);
  setCertGenState(CertGenValidated);
  releaseCertFields();
  EXPECT_EQ(certField(SlotCn), "box") << "refused while validated";
  setCertGenState(CertGenRunning);
  releaseCertFields();
  EXPECT_EQ(certField(SlotCn), "box") << "refused while generating";
  setCertGenState(CertGenDone);
  releaseCertFields();
  EXPECT_EQ(certGenState(), CertGenIdle);
  EXPECT_EQ(certField(SlotCn), "");
  EXPECT_EQ(certKeyBits(), 0) << "no store";
  EXPECT_EQ(fields->setField(SlotCn, "x", -1, 0, nullptr, false), 1) << "a released store refuses";
  getCertFields();
  EXPECT_EQ(certKeyBits(), CertFields::kInitialKeyBits);
}

// Pages read the fields while another thread loads and releases the store:
// every read is a whole value, and the store's memory stays valid (the
// sanitizer runs catch a store freed under a reader).
TEST_F(CertFieldsTest, ReadersSurviveReleasesAndReloads) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // The writer goes on until the reader has overlapped it for a while, also
  // when a loaded machine schedules the reader late.
  std::thread writer([&] {
    for (int i = 0; i < 2000 || reads < 500; ++i) {
      releaseCertFields();
      CertFields *f = getCertFields();
      f->setField(SlotCn, i % 2 ? "first-common-name" : "second", -1, 0, nullptr, false);
    }
    stop = true;
  });
  while (!stop) {
    std::string cn = certField(SlotCn);
    EXPECT_TRUE(cn.empty() || cn == "first-common-name" || cn == "second") << cn;
    ++reads;
  }
  writer.join();
}

} // namespace
