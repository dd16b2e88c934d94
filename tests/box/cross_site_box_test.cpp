// Changes from a page of another site, in headless Chromium in "lan": a
// page on a second origin (another host and port) tries every change the
// box offers through images, forms it posts itself and fetch without CORS,
// once as it stands and once with its referrer held back. Every attempt is
// answered 403 and nothing changes. The box's own forms and buttons still
// work at a desktop's and a phone's width, and a script's POST still does.
// With VYM_KEEP_SCREENSHOTS set the pictures go there for a person to look
// at.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "box_harness.h"
#include "lan_site_box.h"

namespace {

// The other site's page: %s is where its referrer meta element goes. It
// asks each change of the box as an image (GET), as a form posted into a
// frame of its own, and through fetch in no-cors mode.
const char *const kForgingPage = R"html(<!DOCTYPE html>
<html><head><meta charset="UTF-8">%s<title>elsewhere</title></head><body>
<div id="log"></div>
<script>
var box = "http://192.0.2.10";
var gets = ["/security/certificate.html?delete_cert=1", "/maintenance/reset.cgi", "/maintenance/restart.cgi",
            "/start.html?disconnect=1", "/network/email.html?checknow=1", "/network/wlan.html?scanNow=1",
            "/device/description.html?action=set&sys_name=forged-img", "/info/dev?pollI=7",
            "/info/cleancerts"];
var posts = [["/device/description.html", {action: "set", sys_name: "forged-form"}],
             ["/maintenance/restart.cgi", {cold: "1"}], ["/maintenance/reset.cgi", {}],
             ["/security/certificate.html", {delete_cert: "1"}]];
function done(what) { document.getElementById("log").insertAdjacentHTML("beforeend", "<p>" + what + "</p>"); }
gets.forEach(function (path, i) {
  var img = new Image();
  img.onload = img.onerror = function () { done("img " + i); };
  img.src = box + path;
});
posts.forEach(function (post, i) {
  var frame = document.createElement("iframe");
  frame.name = "sink" + i;
  document.body.appendChild(frame);
  var form = document.createElement("form");
  form.method = "post";
  form.action = box + post[0];
  form.target = frame.name;
  Object.keys(post[1]).forEach(function (name) {
    var field = document.createElement("input");
    field.type = "hidden";
    field.name = name;
    field.value = post[1][name];
    form.appendChild(field);
  });
  document.body.appendChild(form);
  form.submit();
});
fetch(box + "/device/description.html", {method: "POST", mode: "no-cors",
      headers: {"Content-Type": "application/x-www-form-urlencoded"}, body: "action=set&sys_name=forged-fetch"})
  .then(function () { done("fetch post"); }, function () { done("fetch post"); });
fetch(box + "/maintenance/reset.cgi", {mode: "no-cors"})
  .then(function () { done("fetch get"); }, function () { done("fetch get"); });
</script>
</body></html>
)html";
// Requests the page makes of the box: the images, the forms, the fetches.
constexpr size_t kForgedRequests = 9 + 4 + 2;

class CrossSiteBox : public LanSiteBox {
protected:
  CrossSiteBox() : LanSiteBox("cross-site-") {}
  // The other site: a web server on 192.0.2.1:8080 in "lan" serving dir.
  bool serveOtherSite(const std::string &dir) {
    return serveSite({"python3", "-m", "http.server", "8080", "--bind", "192.0.2.1", "--directory", dir},
                     "http://192.0.2.1:8080/");
  }
  // Opens the other site's page in a browser of its own; the answers it saw,
  // from the browser's net log.
  std::string openInBrowser(const std::string &page, const std::string &name, std::string &dom) {
    std::string netLog = box.runDir() + "/" + name + "-netlog.json";
    std::vector<std::string> args = headlessChromium(box, name);
    args.insert(args.end(), {"--log-net-log=" + netLog, "--virtual-time-budget=10000", "--dump-dom",
                             "http://192.0.2.1:8080/" + page});
    dom = inLan(args, 90).output;
    return readTextFile(netLog);
  }
};

TEST_F(CrossSiteBox, AnotherSitesPageChangesNothingWithOrWithoutItsReferrer) {
  std::string site = box.runDir() + "/elsewhere";
  ASSERT_EQ(0, runCommand({"mkdir", "-p", site}, 10).status);
  struct Variant {
    const char *name;
    const char *meta;
  } variants[] = {{"forge", ""}, {"forge-noref", "<meta name=\"referrer\" content=\"no-referrer\">"}};
  for (const Variant &v : variants) {
    FILE *f = fopen((site + "/" + v.name + ".html").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, kForgingPage, v.meta);
    fclose(f);
  }
  ASSERT_TRUE(serveOtherSite(site)) << "the other site's server did not answer";
  std::string params = paramFile();
  ASSERT_TRUE(exists("/flash/cert_pkey.pem") && exists("/flash/cert_srv.pem"));

  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    std::string dom;
    std::string log = openInBrowser(std::string(v.name) + ".html", v.name, dom);
    EXPECT_NE(dom.find("<p>fetch post</p>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<p>fetch get</p>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<p>img 8</p>"), std::string::npos) << dom;
    // The browser's own record of the box's answers: every request refused.
    EXPECT_EQ(occurrences(log, "HTTP/1.1 403 Forbidden"), kForgedRequests)
        << log.size() << " bytes of net log";
    // The other site's own server answers with HTTP/1.0.
    EXPECT_EQ(occurrences(log, "HTTP/1.1 200 OK"), 0u) << "no answer of the box but refusals";
  }
  EXPECT_EQ(params, paramFile());
  EXPECT_TRUE(exists("/flash/cert_pkey.pem") && exists("/flash/cert_srv.pem")) << "the key and certificate";
  EXPECT_FALSE(box.exitStatus().has_value()) << "no restart";
  std::string page = inLan({"curl", "-sS", "--max-time", "10", kBoxUrl + "/device/description.html"}).output;
  EXPECT_EQ(page.find("forged"), std::string::npos) << page;
  // A script's GET names no page of the box either.
  std::string script =
      inLan({"curl", "-sS", "-i", "--max-time", "10", kBoxUrl + "/maintenance/reset.cgi"}).output;
  EXPECT_EQ(script.find("HTTP/1.1 403 Forbidden"), 0u) << script;
}

// The box's own forms and buttons post, and work at both widths: a settings
// form, "check now" on the e-mail page and a certificate's delete button. A
// script then restarts the box with a POST.
TEST_F(CrossSiteBox, TheBoxsOwnFormsAndAScriptsPostStillWork) {
  for (int width : {1024, 390}) {
    std::string name = "own-" + std::to_string(width);
    SCOPED_TRACE(name);
    std::string steps =
        "{\"go\": \"" + kBoxUrl + "/device/description.html\"}, {\"fill\": {\"#sys_name\": \"" + name +
        "\"}}, {\"click\": \"main button[type=submit]\"}, " + keep(name + "-saved") + ", {\"go\": \"" +
        kBoxUrl + "/network/email.html\"}, " + keep(name + "-email") +
        ", {\"click\": \"form:has(input[name=checknow]) button\"}, " + keep(name + "-checknow");
    ASSERT_EQ("", browseStepsInLan(box, name, width, steps));
    EXPECT_NE(kept(name + "-saved").find("value=\"" + name + "\""), std::string::npos)
        << kept(name + "-saved");
    EXPECT_NE(paramFile().find("sys_name = " + name), std::string::npos) << paramFile();
    EXPECT_NE(kept(name + "-checknow").find("Check email now..."), std::string::npos)
        << kept(name + "-checknow");
  }
  std::string steps = "{\"go\": \"" + kBoxUrl + "/security/certificate.html\"}, " + keep("certificate") +
                      ", {\"click\": \"form:has(input[name=delete_cert]) button\"}, " + keep("deleted");
  ASSERT_EQ("", browseStepsInLan(box, "own-cert", 1024, steps));
  EXPECT_NE(kept("certificate").find("name=\"delete_cert\""), std::string::npos) << kept("certificate");
  EXPECT_FALSE(exists("/flash/cert_pkey.pem") || exists("/flash/cert_srv.pem"))
      << "deleted from the box's page";

  CommandResult restart =
      inLan({"curl", "-sS", "--max-time", "10", "--data", "cold=1", kBoxUrl + "/maintenance/restart.cgi"});
  EXPECT_NE(restart.output.find("The device is restarting."), std::string::npos) << restart.output;
  std::optional<int> status = box.waitForExit(30000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(2, *status);
}

} // namespace
