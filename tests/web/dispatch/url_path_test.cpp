// URL decoding and path normalising: what a request path may become.
#include "vevevadezi/vym/web/dispatch/url_path.h"

#include <gtest/gtest.h>
#include <string>

#include "support/case_name.h"

using namespace vym::web;

namespace {

struct DecodeCase {
  std::string url;
  bool ok;
  std::string path;
  std::string query; // "<none>" without a query
};

class DecodeUrlTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUrlTest, DecodesPathAndSplitsQuery) {
  const DecodeCase &c = GetParam();
  std::string url = c.url;
  char *query = nullptr;
  ASSERT_EQ(decodeUrl(&url[0], &query), c.ok);
  if (!c.ok)
    return;
  EXPECT_EQ(std::string(url.c_str()), c.path);
  EXPECT_EQ(query ? std::string(query) : "<none>", c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DecodeUrlTest,
    ::testing::Values(DecodeCase{"/a+b%41%6a.html", true, "/a bAj.html", "<none>"},
                      DecodeCase{"/f.cgi?x=1+2&y=%41", true, "/f.cgi", "x=1+2&y=%41"},
                      DecodeCase{"/p.html#frag?q=1", true, "/p.html", "q=1"},
                      DecodeCase{"/p.html#frag", true, "/p.html", "<none>"},
                      DecodeCase{"/%2e%2e/%2E%2E/x", true, "/../../x", "<none>"},
                      DecodeCase{"/bad%4", false, "", ""}, DecodeCase{"/bad%", false, "", ""},
                      DecodeCase{"/bad%zz", false, "", ""}, DecodeCase{"index.html", false, "", ""},
                      DecodeCase{"%2Findex.html", true, "/index.html", "<none>"},
                      DecodeCase{"?x", false, "", ""}),
    [](const ::testing::TestParamInfo<DecodeCase> &i) { return readableCaseName(i.index, i.param.url); });

struct NormCase {
  std::string in;
  std::string path;
  std::string lang;
};

class NormalizePathTest : public ::testing::TestWithParam<NormCase> {};

TEST_P(NormalizePathTest, DropsDotSegmentsAndTakesLanguage) {
  const NormCase &c = GetParam();
  std::string path = c.in;
  char lang[3] = "zz";
  normalizePath(&path[0], lang);
  EXPECT_EQ(std::string(path.c_str()), c.path);
  EXPECT_EQ(std::string(lang), c.lang);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NormalizePathTest,
    ::testing::Values(NormCase{"/a//b/./c/../d.html", "/a/b/c/d.html", ""},
                      NormCase{"/start_de.html", "/start.html", "de"}, NormCase{"/start_de", "/start", "de"},
                      NormCase{"/help/helpfr.html", "/help/helpfr.html", "fr"},
                      NormCase{"/a_fr/b_de.html", "/a_fr/b.html", "de"},
                      NormCase{"/port_10.html", "/port_10.html", ""}, NormCase{"/..", "/", ""},
                      NormCase{"/.._de", "/", "de"}, NormCase{"/a/._fr.html", "/a/..html", "fr"},
                      NormCase{"/x/..", "/x/", ""}, NormCase{"/x/.", "/x/", ""},
                      NormCase{"/../../etc/passwd", "/etc/passwd", ""}, NormCase{"/a/...", "/a/...", ""},
                      NormCase{"//", "/", ""}, NormCase{"/", "/", ""}),
    [](const ::testing::TestParamInfo<NormCase> &i) { return readableCaseName(i.index, i.param.in); });

} // namespace
