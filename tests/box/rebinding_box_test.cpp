// A page whose name its owner re-points at the box ("DNS rebinding"), in
// headless Chromium in "lan", with the box in its factory state (no logins),
// and with logins on but no administrator's password.
// A forwarder on 192.0.2.1:8080 stands in for the re-pointed name: it serves
// the page itself and passes every other request to the box as the browser
// sent it, Host and Origin included, so to the browser the page and the box
// are one origin. Each of the page's changes and reads is refused with the
// page that explains why, and nothing changes. The box's own pages still
// work by its address and by its mDNS name.
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "box_harness.h"
#include "lan_site_box.h"

namespace {

// The stand-in for the re-pointed name: "/rebind.html" is the page, any
// other request goes to the box byte for byte (one request per connection:
// the answer's end closes both).
const char *const kForwarder = R"py(import socket, sys, threading
page = open(sys.argv[1], "rb").read()
def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    for s in (a, b):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(65536)
        if not data:
            client.close()
            return
        head += data
    if head.split(b" ")[1] == b"/rebind.html":
        client.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(page) + page)
        client.close()
        return
    box = socket.create_connection(("192.0.2.10", 80))
    box.sendall(head)
    threading.Thread(target=relay, args=(box, client), daemon=True).start()
    relay(client, box)
listener = socket.create_server(("192.0.2.1", 8080), reuse_port=True)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
)py";

// The re-pointed page: to the browser the box's pages are its own, so it
// reads their answers. It first logs in as the administrator "Admin" with an
// empty password, which with logins off only meets the login page's
// redirect; the session cookie it would get is the re-pointed name's.
const char *const kRebindingPage = R"html(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>rebound</title></head><body>
<div id="log"></div>
<script>
var form = {method: "POST", headers: {"Content-Type": "application/x-www-form-urlencoded"}};
var asks = [["/device/description.html", Object.assign({body: "action=set&sys_name=rebound"}, form)],
            ["/bin/parameters", {}], ["/security/certificate.html?delete_cert=1", {}],
            ["/maintenance/restart.cgi", Object.assign({body: "cold=1"}, form)]];
function done(what) { document.getElementById("log").insertAdjacentHTML("beforeend", "<p>" + what + "</p>"); }
function ask(to, how) {
  return fetch(to, how).then(function (r) {
    return r.text().then(function (text) {
      done(to + " " + r.status + (text.indexOf("Require a login") >= 0 ? " explained" : ""));
    });
  }, function (e) { done(to + " failed"); });
}
ask("/index.html", Object.assign({body: "action=set&name=Admin&pwd="}, form)).then(function () {
  return Promise.all(asks.map(function (a) { return ask(a[0], a[1]); }));
});
</script>
</body></html>
)html";

class RebindingBox : public LanSiteBox {
protected:
  RebindingBox() : LanSiteBox("rebinding-") {}
  bool writeFile(const std::string &file, const std::string &text) {
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr)
      return false;
    bool written = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && written;
  }
  // The forwarder on 192.0.2.1:8080, once it hands the page out.
  bool startForwarder() {
    std::string script = box.runDir() + "/forwarder.py", page = box.runDir() + "/rebind.html";
    if (!writeFile(script, kForwarder) || !writeFile(page, kRebindingPage))
      return false;
    return serveSite({"python3", script, page}, "http://192.0.2.1:8080/rebind.html");
  }
  // The DOM of a page of the re-pointed name once its requests are answered
  // (the browser's virtual time runs on while requests are open); its
  // picture goes to VYM_KEEP_SCREENSHOTS when set.
  std::string openRebound(const std::string &page, const std::string &name) {
    std::vector<std::string> args = headlessChromium(box, name);
    args.insert(args.end(),
                {"--host-resolver-rules=MAP rebound.example 192.0.2.1", "--virtual-time-budget=10000",
                 "--dump-dom", "http://rebound.example:8080/" + page});
    std::string dom = inLan(args, 90).output;
    if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS")) {
      args[args.size() - 2] = "--screenshot=" + std::string(dir) + "/rebinding-" + name + ".png";
      args.insert(args.end() - 1, "--window-size=1024,500");
      inLan(args, 90);
    }
    return dom;
  }
  void expectNothingChanged();
  // Runs tools/browse steps with name mapped to address by the browser's
  // resolver: "" when every step ran.
  std::string browseAs(const std::string &name, const std::string &address, const std::string &run,
                       const std::string &steps) {
    std::string plan = box.runDir() + "/" + run + ".json";
    if (!writeFile(plan, "{\"width\": 1024, \"profile\": \"" + box.runDir() + "/chromium-" + run +
                             "\", \"args\": [\"--host-resolver-rules=MAP " + name + " " + address +
                             "\"], \"steps\": [" + steps + "]}"))
      return "cannot write " + plan;
    CommandResult r = inLan({"node", toolPath("browse"), plan}, 240);
    return r.status == 0 ? "" : r.output;
  }
};

// Opens the re-pointed page and expects every one of its requests refused
// with the explaining page, and nothing changed or restarted.
void RebindingBox::expectNothingChanged() {
  ASSERT_TRUE(startForwarder()) << "the forwarder did not answer";
  std::string params = paramFile();
  ASSERT_TRUE(exists("/flash/cert_pkey.pem") && exists("/flash/cert_srv.pem"));
  std::string dom = openRebound("rebind.html", "rebound");
  std::string refusal = openRebound("start.html", "refusal");
  for (const char *answer :
       {"/index.html 403 explained", "/device/description.html 403 explained",
        "/bin/parameters 403 explained", "/security/certificate.html?delete_cert=1 403 explained",
        "/maintenance/restart.cgi 403 explained"})
    EXPECT_NE(dom.find(answer), std::string::npos) << answer << " in " << dom;
  EXPECT_NE(refusal.find("Anmeldung verlangen"), std::string::npos) << refusal;
  EXPECT_EQ(params, paramFile());
  EXPECT_TRUE(exists("/flash/cert_pkey.pem") && exists("/flash/cert_srv.pem")) << "the key and certificate";
  EXPECT_FALSE(box.exitStatus().has_value()) << "no restart";
}

TEST_F(RebindingBox, ThePageOfAReboundNameChangesAndReadsNothing) {
  expectNothingChanged();
}

// Logins on, as the stored parameter file has them, but no administrator's
// password: anybody logs in as administrator, so a login keeps no page out
// and the box answers only to its own names, as without logins.
class RebindingEmptyPasswordBox : public RebindingBox {
protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.addParams({"sessKeys = on", "admin_pwd ="})) << fixture.error();
    RebindingBox::SetUp();
  }
};

TEST_F(RebindingEmptyPasswordBox, ThePageOfAReboundNameLogsInToNothing) {
  expectNothingChanged();
}

// The mDNS name as the box's responder answers it, mapped for the browser
// (the test's resolver does not ask mDNS); the address as it stands.
TEST_F(RebindingBox, TheBoxsOwnPagesWorkByItsAddressAndItsMdnsName) {
  std::string answer;
  ASSERT_TRUE(box.waitFor(
      [&] {
        answer = inLan({"dig", "+short", "+time=2", "+tries=1", "-p", "5353", "@192.0.2.10",
                        "nus-plain.local", "A"},
                       10)
                     .output;
        return answer.find("192.0.2.10") != std::string::npos;
      },
      60000))
      << answer;
  std::string steps =
      "{\"go\": \"http://nus-plain.local/device/description.html\"}, {\"fill\": {\"#sys_name\": "
      "\"by-mdns\"}}, {\"click\": \"main button[type=submit]\"}, " +
      keep("mdns-saved") + ", {\"go\": \"http://192.0.2.10/device/description.html\"}, " + keep("address");
  ASSERT_EQ("", browseAs("nus-plain.local", "192.0.2.10", "own", steps));
  EXPECT_NE(kept("mdns-saved").find("value=\"by-mdns\""), std::string::npos) << kept("mdns-saved");
  EXPECT_NE(paramFile().find("sys_name = by-mdns"), std::string::npos) << paramFile();
  EXPECT_NE(kept("address").find("value=\"by-mdns\""), std::string::npos) << kept("address");
}

} // namespace
