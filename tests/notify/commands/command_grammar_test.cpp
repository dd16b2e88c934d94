// The Subject grammar of mail commands and the parameter lines of a "set
// parameters" mail with its TAN.
#include "vevevadezi/vym/notify/commands/command_grammar.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "vevevadezi/vym/core/text/random_text.h"

using namespace vym::notify;

namespace {

// Holds one subject and the command code that commandCode must return for it.
struct SubjectCase {
  const char *subject;
  int code;
};

class CommandCodeTest : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(CommandCodeTest, Subject) {
  EXPECT_EQ(GetParam().code, commandCode(GetParam().subject));
}

// Matching ignores case, leading blanks and extra blanks or tabs between words, and allows
// trailing words, but it needs a blank after the colon. An ack word may come before or after the
// first command word. A Re: prefix makes a reply whatever follows, while Fwd: does not.
INSTANTIATE_TEST_SUITE_P(Subjects, CommandCodeTest,
                         ::testing::Values(SubjectCase{"cmd: get status", kCommandGetStatus},
                                           SubjectCase{"CMD: GET STATUS", kCommandGetStatus},
                                           SubjectCase{"  cmd:\tget   status please", kCommandGetStatus},
                                           SubjectCase{"cmd:get status", kCommandUnknown},
                                           SubjectCase{"cmd: ack get parameters", kCommandGetParameters},
                                           SubjectCase{"cmd: get ack servicepage", kCommandGetServicePage},
                                           SubjectCase{"cmd: set parameters/ lab", kCommandSetParameters},
                                           SubjectCase{"cmd: update kiv", kCommandUpdate},
                                           SubjectCase{"cmd: update firmware", kCommandUnknown},
                                           SubjectCase{"cmd: get statuses", kCommandUnknown},
                                           SubjectCase{"cmd: get", kCommandUnknown},
                                           SubjectCase{"Re: cmd: get status", kCommandReply},
                                           SubjectCase{"RE: anything", kCommandReply},
                                           SubjectCase{"Fwd: cmd: get status", kCommandUnknown},
                                           SubjectCase{"help", kCommandUnknown},
                                           SubjectCase{"", kCommandUnknown}),
                         [](const ::testing::TestParamInfo<SubjectCase> &info) {
                           // Each generated test name is built from the case index and its
                           // subject, so a failure names the subject.
                           return readableCaseName(info.index, info.param.subject);
                         });

class ParameterLinesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts from a newly made TAN, recorded so the bodies can quote it.
    ASSERT_TRUE(vym::text::makeTan(nullptr));
    tan = vym::text::currentTan();
  }
  uint32_t apply(const std::vector<std::string> &body, bool qp = false) {
    // The callback stands in for setting a parameter: "unknown" is refused with -1 and never
    // stored, ip_addr reports action 0x04 and every other name reports 0x01. The tests expect
    // these combined, so 0x01 from sys_name and 0x04 from ip_addr give 0x05.
    return applyParameterLines(body, qp, [this](const std::string &n, const std::string &v) {
      if (n == "unknown")
        return -1;
      set[n] = v;
      return n == "ip_addr" ? 0x04 : 0x01;
    });
  }
  std::string tan;
  std::map<std::string, std::string> set;
};

TEST_F(ParameterLinesTest, LinesAfterAValidTanAreSetAndTheTanIsRenewed) {
  // Only lines after the TAN line count, so "sys_name = before" is not set, and the value's outer
  // blanks are dropped. x, a line without =, an empty value and unknown never end up in set. The
  // "-- " signature line ends the body, so sys_contact is not set.
  uint32_t actions =
      apply({"sys_name = before", "TAN = " + tan, "sys_name =  lab hub ", "ip_addr=192.0.2.9", "x=1",
             "unknown = 1", "no equals here", "sys_descr =", "-- ", "sys_contact = after"});
  EXPECT_EQ(0x05u, actions);
  EXPECT_EQ((std::map<std::string, std::string>{{"sys_name", "lab hub"}, {"ip_addr", "192.0.2.9"}}), set);
  // A valid TAN is renewed once it has been used.
  EXPECT_NE(tan, vym::text::currentTan());
  // The old TAN no longer authorises anything.
  set.clear();
  EXPECT_EQ(0u, apply({"tan = " + tan, "sys_name = again"}));
  EXPECT_TRUE(set.empty());
}

TEST_F(ParameterLinesTest, WrongTanShortNamesAndMultipartBodiesSetNothing) {
  // The bodies are: a TAN with a prefix, a TAN cut to eight characters placed after the parameter,
  // a multipart body, and a body that starts with a single dot.
  const std::vector<std::vector<std::string>> bodies = {
      {"tan = WRONG" + tan, "sys_name = x"},
      {"sys_name = x", "tan = " + tan.substr(0, 8)},
      {"--boundary42", "Content-Type: text/plain", "", "tan = " + tan, "sys_name = x"},
      {".", "tan = " + tan, "sys_name = x"}};
  for (const auto &body : bodies)
    EXPECT_EQ(0u, apply(body)) << body[0];
  EXPECT_TRUE(set.empty());
  // A failed body leaves the TAN as it was.
  EXPECT_EQ(tan, vym::text::currentTan());
}

TEST_F(ParameterLinesTest, TanNameIsAnyPrefixOfTan) {
  // "Ta" as the name is accepted like TAN.
  EXPECT_EQ(0x01u, apply({"Ta = " + tan, "sys_name = x"}));
  EXPECT_EQ("x", set["sys_name"]);
}

TEST_F(ParameterLinesTest, QuotedPrintableLinesAreDecodedAndSoftBreaksJoined) {
  std::string half = tan.substr(0, 6);
  std::string rest = tan.substr(6);
  // =3D decodes to = and a trailing = joins the next line. So the TAN split over two lines is read
  // whole, and sys_descr gets "first part and second".
  EXPECT_EQ(0x01u, apply({"tan =3D " + half + "=", rest, "sys_descr =3D first part =", "and second"}, true));
  EXPECT_EQ("first part and second", set["sys_descr"]);
}

} // namespace
