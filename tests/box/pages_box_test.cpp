// The relay, Bonjour, IPv4 VLAN and IP filter pages of the daemon in the
// simulated box, from "lan": what a user sets in the browser is kept across a
// restart, the relay page lists and clears the events that closed the relay,
// the Bonjour page names the instance mDNS answers with (also after another
// host made it rename), and a stored VLAN page moves the VLAN devices at
// once. With VYM_KEEP_SCREENSHOTS set the browser's pictures go there for a
// person to look at.
#include <ctype.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "avahi_peer.h"
#include "box_harness.h"

namespace {

// Generous bounds: the box tests run side by side, also under the sanitizers.
constexpr int kEventMs = 20000;
constexpr uint32_t kRelayBit = 1u << 29; // driven inverted: closed is the bit off

class PagesBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure() && box && box->running())
      std::cerr << "box " << box->name() << ":\n" << box->logTail() << "\navahi:\n" << avahi.log();
    avahi.stop();
    if (box)
      box->stop();
  }

  // Starts a box of the product with extra parameter lines, and waits for
  // its web server; "" or what went wrong.
  std::string start(const std::string &product, const std::vector<std::string> &params) {
    fixture = std::make_unique<FixtureCopy>(product);
    if (!fixture->addParams(params))
      return fixture->error();
    return startAgain();
  }
  // Starts a new box of the fixture (after a restart: with the parameter
  // file the last box saved).
  std::string startAgain() {
    if (box) {
      if (!fixture->write("etc/params.dat", readTextFile(box->root() + "/etc/params.dat")))
        return fixture->error();
      box->stop();
    }
    box = std::make_unique<Box>();
    BoxOptions options;
    options.fixture = fixture->path();
    if (!box->start(options))
      return box->startOutput();
    if (!box->waitForStderr(kBanner, kBannerMs))
      return "no start banner";
    if (!box->waitForListening(80, kBannerMs))
      return "no web server";
    return "";
  }

  CommandResult inNs(const std::string &ns, const std::vector<std::string> &args, int seconds = 30) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  std::string get(const std::string &page) {
    return inNs(box->lanNamespace(), {"curl", "-sS", "--max-time", "10", kBoxUrl + page}).output;
  }
  std::string post(const std::string &page, const std::string &form) {
    return inNs(box->lanNamespace(), {"curl", "-sS", "--max-time", "10", "--data", form, kBoxUrl + page})
        .output;
  }
  std::string param(const std::string &name) { return box->control({"param", name}); }
  std::string paramFile() { return readTextFile(box->root() + "/etc/params.dat"); }

  // Runs the browser steps (JSON) in "lan" at a width; "" when every step
  // ran, else why.
  std::string browse(const std::string &name, int width, const std::string &steps) {
    std::string plan = box->runDir() + "/" + name + ".json";
    FILE *f = fopen(plan.c_str(), "w");
    if (f == nullptr)
      return "cannot write " + plan;
    fprintf(f, "{\"width\": %d, \"profile\": \"%s/chromium-%s\", \"steps\": [%s]}", width,
            box->runDir().c_str(), name.c_str(), steps.c_str());
    fclose(f);
    CommandResult r = inNs(box->lanNamespace(), {"node", toolPath("browse"), plan}, 240);
    return r.status == 0 ? "" : r.output;
  }
  // The steps that keep what the page shows as <name>-<label>.html, and its
  // picture when asked for.
  std::string keep(const std::string &name, const std::string &label) {
    std::string steps = "{\"dom\": \"" + box->runDir() + "/" + name + "-" + label + ".html\"}";
    if (const char *dir = getenv("VYM_KEEP_SCREENSHOTS"))
      steps += ", {\"shot\": \"" + std::string(dir) + "/pages-" + name + "-" + label + ".png\"}";
    return steps;
  }
  std::string kept(const std::string &name, const std::string &label) {
    return readTextFile(box->runDir() + "/" + name + "-" + label + ".html");
  }
  // A page at a desktop's and a phone's width: its DOM at each.
  std::vector<std::string> browseAtBothWidths(const std::string &name, const std::string &page) {
    std::vector<std::string> doms;
    for (int width : {1024, 390}) {
      std::string label = std::to_string(width);
      std::string failed =
          browse(name + "-" + label, width, "{\"go\": \"" + kBoxUrl + page + "\"}, " + keep(name, label));
      EXPECT_EQ(failed, "") << page << " at " << width;
      doms.push_back(kept(name, label));
    }
    return doms;
  }
  bool relayClosed() {
    std::smatch m;
    std::string text = box->control({"gpio-outputs"});
    if (!std::regex_search(text, m, std::regex("outputs=0x([0-9a-f]+)")))
      return false;
    return (strtoul(m[1].str().c_str(), nullptr, 16) & kRelayBit) == 0;
  }
  // The IPv4 addresses of a device in the box, "" when it has none or does
  // not exist.
  std::string addressesOf(const std::string &dev) {
    CommandResult r = inNs(box->boxNamespace(), {"ip", "-4", "-o", "addr", "show", "dev", dev});
    if (r.status != 0)
      return "";
    std::string out;
    std::regex inet("inet ([0-9.]+)/");
    for (std::sregex_iterator i(r.output.begin(), r.output.end(), inet), end; i != end; ++i)
      out += (*i)[1].str() + " ";
    return out;
  }

  std::unique_ptr<FixtureCopy> fixture;
  std::unique_ptr<Box> box;
  AvahiPeer avahi;
};

// The mode and a switch set in the browser on a phone are stored, and the
// page shows them again after the device restarted.
TEST_F(PagesBox, TheRelayModeSetInTheBrowserIsKeptAfterARestart) {
  ASSERT_EQ(start("display", {}), "");
  std::string steps = "{\"go\": \"" + kBoxUrl + "/device/relay.html\"}, " +
                      "{\"fill\": {\"#relay_ctrl\": \"eve\", \"#relay_eve_ucon\": \"2\"}}, " +
                      "{\"click\": \"form:has(input[name=action]) button[type=submit]\"}, " +
                      keep("mode", "saved");
  ASSERT_EQ(browse("mode", 390, steps), "");
  std::string saved = kept("mode", "saved");
  EXPECT_NE(saved.find("Parameters have been changed."), std::string::npos) << saved;
  EXPECT_NE(paramFile().find("relay_ctrl = eve"), std::string::npos) << paramFile();

  EXPECT_NE(post("/maintenance/restart.cgi", "cold=1").find("The device is restarting."), std::string::npos);
  ASSERT_TRUE(box->waitForExit(30000).has_value());
  ASSERT_EQ(startAgain(), "");
  EXPECT_EQ(param("relay_ctrl"), "relay_ctrl=eve");
  for (const std::string &dom : browseAtBothWidths("mode-again", "/device/relay.html")) {
    EXPECT_NE(dom.find("<option value=\"eve\" selected=\"\">"), std::string::npos) << dom;
    EXPECT_NE(dom.find("id=\"relay_eve_ucon\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("<a href=\"/device/relay.html\">Relay</a>"), std::string::npos) << "in the menu";
    EXPECT_TRUE(std::regex_search(dom, std::regex("name=\"relay_eve_ucon\">(<option[^>]*>[^<]*</option>)*"
                                                  "<option value=\"2\" selected")))
        << dom;
  }
}

// In event mode the relay is open after the start (the board's output is
// closed at power-up), a pulled cable closes it and it stays closed with the
// cable back; the page shows the output and lists the event, "clear" opens
// the relay and empties the list, and after a restart it is open again.
TEST_F(PagesBox, ALinkDownClosesTheRelayUntilTheListIsCleared) {
  ASSERT_EQ(start("display", {"relay_ctrl = eve", "relay_eve_net = netoff"}), "");
  auto pageSays = [&](const char *state, const char *listed) {
    std::string page;
    bool shown = box->waitFor(
        [&] {
          page = get("/device/relay.html");
          return page.find(state) != std::string::npos && page.find(listed) != std::string::npos;
        },
        kEventMs);
    EXPECT_TRUE(shown) << state << ", " << listed << ":\n" << page;
  };
  EXPECT_TRUE(box->waitFor([&] { return !relayClosed(); }, kEventMs)) << box->control({"gpio-outputs"});
  pageSays("<td>Open</td>", "No events");

  ASSERT_EQ(box->control({"phy-link", "4", "down"}).compare(0, 2, "ok"), 0);
  ASSERT_TRUE(box->waitFor([&] { return param("relay_eves") == "relay_eves=2"; }, kEventMs))
      << param("relay_eves");
  ASSERT_EQ(box->control({"phy-link", "4", "carrier"}).compare(0, 2, "ok"), 0);
  ASSERT_TRUE(box->waitForListening(80, kEventMs));
  EXPECT_TRUE(relayClosed()) << box->control({"gpio-outputs"});
  pageSays("<td>Closed</td>", "Network connection interrupted");

  std::string cleared = post("/device/relay.html", "clear=1");
  EXPECT_EQ(param("relay_eves"), "relay_eves=0");
  EXPECT_FALSE(relayClosed()) << box->control({"gpio-outputs"});
  EXPECT_EQ(cleared.find("Network connection interrupted"), std::string::npos) << cleared;
  EXPECT_NE(cleared.find("<td>Open</td>"), std::string::npos) << cleared;
  EXPECT_NE(cleared.find("No events"), std::string::npos) << cleared;

  EXPECT_NE(post("/maintenance/restart.cgi", "cold=1").find("The device is restarting."), std::string::npos);
  ASSERT_TRUE(box->waitForExit(30000).has_value());
  ASSERT_EQ(startAgain(), "");
  EXPECT_TRUE(box->waitFor([&] { return !relayClosed(); }, kEventMs)) << box->control({"gpio-outputs"});
  pageSays("<td>Open</td>", "No events");
}

// dig's presentation of a DNS label: "\\DDD" is the byte of that decimal value,
// "\\c" the character c.
std::string undigLabel(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += static_cast<char>(atoi(text.substr(i + 1, 3).c_str()));
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Bonjour page shows the instance name the responder answers with, also
// after a conflict renamed it: another host (avahi) publishes the name the
// box answers with, the box gives way with the next name, and the page
// follows without any change of the settings. With Bonjour off it shows none.
TEST_F(PagesBox, TheBonjourPageShowsTheNameInUse) {
  ASSERT_EQ(start("plain", {"bonjour = on", "bonjour_name = Lab (1)"}), "");
  std::string out;
  // The instance name the box answers a PTR query with, or "".
  auto answered = [&] {
    out = inNs(box->lanNamespace(),
               {"dig", "+time=2", "+tries=1", "-p", "5353", "@192.0.2.10", "_http._tcp.local", "PTR"})
              .output;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("PTR\\t(.+)\\._http\\._tcp\\.local\\.")))
      return std::string();
    return undigLabel(m[1].str());
  };
  auto pageShows = [&](const std::string &name) {
    std::string page;
    EXPECT_TRUE(box->waitFor(
        [&] {
          page = get("/network/bonjour.html");
          return page.find("<td>" + name + "</td>") != std::string::npos;
        },
        kEventMs))
        << name << "\n"
        << page;
  };
  ASSERT_TRUE(box->waitFor([&] { return answered() == "Lab (2)"; }, kEventMs)) << out;
  pageShows("Lab (2)");

  // avahi probes the name with a greater SRV record (port 8080): the box
  // loses the tie-break and renames.
  ASSERT_NO_FATAL_FAILURE(avahi.start(*box,
                                      "<?xml version=\"1.0\" standalone='no'?>\n<service-group><name>Lab "
                                      "(2)</name><service><type>_http._tcp</type><port>8080</port>"
                                      "</service></service-group>\n"));
  ASSERT_TRUE(box->waitFor(
      [&] {
        return avahi.log().find("successfully established") != std::string::npos ||
               avahi.log().find("Service name conflict") != std::string::npos;
      },
      kEventMs))
      << avahi.log();
  EXPECT_EQ(avahi.log().find("Service name conflict"), std::string::npos) << avahi.log();
  ASSERT_TRUE(box->waitFor([&] { return answered() == "Lab (3)"; }, kEventMs)) << out;
  pageShows("Lab (3)");

  // Switched off, the box answers with no name, and the page names none:
  // neither in the answer to the save nor once the responder has ended.
  std::string saved = post("/network/bonjour.html", "action=set&__bonjour=off&bonjour_name=Lab (3)");
  EXPECT_EQ(saved.find("<td>Lab (3)</td>"), std::string::npos) << saved;
  ASSERT_TRUE(box->waitFor([&] { return answered().empty(); }, kEventMs)) << out;
  std::string page = get("/network/bonjour.html");
  EXPECT_NE(page.find("id=\"bonjour\" name=\"bonjour\" value=\"on\">"), std::string::npos) << page;
  EXPECT_EQ(page.find("<td>Lab (3)</td>"), std::string::npos) << page;
}

// Storing the VLAN page moves the management VLAN from 7 to 9 and makes
// the VLAN of a port at once: the old VLAN device loses the address.
TEST_F(PagesBox, AStoredVlanPageMovesTheVlansAtOnce) {
  ASSERT_EQ(start("twophy", {"ip4vlan_mgmt = on", "ip4vlan_mgmt_id = 7"}), "");
  ASSERT_TRUE(box->waitFor([&] { return addressesOf("eth0.7") == "192.0.2.10 "; }, kEventMs))
      << addressesOf("eth0.7");
  std::string answer =
      post("/network/ip4vlan.html",
           "action=set&__ip4vlan_mgmt=off&ip4vlan_mgmt=on&ip4vlan_mgmt_id=9&__ip4vlan_on_2=off&"
           "ip4vlan_on_2=on&ip4vlan_id_2=12&ip4vlan_addr_2=198.51.100.20&ip4vlan_mask_2=255.255.255.0&"
           "ip4vlan_gate_2=0.0.0.0");
  EXPECT_NE(answer.find("value=\"198.51.100.20\""), std::string::npos) << answer;
  EXPECT_TRUE(box->waitFor(
      [&] {
        return addressesOf("eth0.9") == "192.0.2.10 " && addressesOf("eth0.12") == "198.51.100.20 " &&
               addressesOf("eth0.7") == "";
      },
      kEventMs))
      << "eth0.7: " << addressesOf("eth0.7") << " eth0.9: " << addressesOf("eth0.9")
      << " eth0.12: " << addressesOf("eth0.12");
  EXPECT_NE(paramFile().find("ip4vlan_addr_2 = 198.51.100.20"), std::string::npos) << paramFile();
}

// The VLAN and IP filter pages offer the fields of the ports and rules the
// product has, at a desktop's and a phone's width.
TEST_F(PagesBox, TheVlanAndFilterPagesHaveTheProductsFields) {
  ASSERT_EQ(start("twophy", {}), "");
  for (const std::string &dom : browseAtBothWidths("vlan", "/network/ip4vlan.html")) {
    for (const char *field :
         {"ip4vlan_on_1", "ip4vlan_id_8", "ip4vlan_addr_8", "ip4vlan_mask_8", "ip4vlan_gate_8"})
      EXPECT_NE(dom.find(std::string("name=\"") + field + "\""), std::string::npos) << field << "\n" << dom;
    EXPECT_EQ(dom.find("name=\"ip4vlan_on_9\""), std::string::npos) << "the product has 8 ports";
    EXPECT_NE(dom.find("min=\"1\" max=\"4094\""), std::string::npos) << dom;
  }
  for (const std::string &dom : browseAtBothWidths("filter", "/security/port_access.html")) {
    EXPECT_EQ(dom.find("/device/relay.html"), std::string::npos) << "no relay, no menu entry";
    for (const char *field : {"protection_level", "protection_test", "hw_filter_on_1", "hw_filter_8"})
      EXPECT_NE(dom.find(std::string("name=\"") + field + "\""), std::string::npos) << field << "\n" << dom;
    EXPECT_NE(dom.find("<option value=\"protec_all\">Full protection</option>"), std::string::npos) << dom;
  }
  std::string answer = post("/security/port_access.html",
                            "action=set&protection_level=protec_tcp&__hw_filter_on_3=off&hw_filter_on_3=on&"
                            "hw_filter_3=02%3A00%3A5e%3A10%3A00%3A03");
  // The filter rules are built once per start: the change restarts the device.
  EXPECT_NE(answer.find("The device is restarting."), std::string::npos) << answer;
  EXPECT_NE(paramFile().find("hw_filter_3 = 02:00:5e:10:00:03"), std::string::npos) << paramFile();
  EXPECT_NE(paramFile().find("protection_level = protec_tcp"), std::string::npos) << paramFile();
}

// Devices plugged as the daemon starts (before its start banner), one of
// them on port 1 (the card reader's port on the card-reader product, a port
// like the others here), show their state on the start page and in their
// rows' parameters, which SNMP and the mails show too.
TEST_F(PagesBox, DevicesPluggedAsTheDaemonStartsShowTheirState) {
  fixture = std::make_unique<FixtureCopy>("twophy");
  box = std::make_unique<Box>();
  BoxOptions options;
  options.fixture = fixture->path();
  ASSERT_TRUE(box->start(options)) << box->startOutput();
  for (const char *devpath : {"1.1", "1.2"}) {
    std::string answer = box->control({"plug", "loopback", "1", devpath, std::string("EARLY-") + devpath});
    ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
  }
  ASSERT_TRUE(box->waitForListening(80, kBannerMs));
  ASSERT_TRUE(box->waitFor(
      [&] {
        std::string t = box->control({"usb-table"});
        return t.find("serial=EARLY-1.1") != std::string::npos &&
               t.find("serial=EARLY-1.2") != std::string::npos;
      },
      kEventMs))
      << box->control({"usb-table"});
  std::string owners;
  EXPECT_TRUE(box->waitFor(
      [&] {
        owners = param("usb_owner_1") + " " + param("usb_owner_2");
        return owners == "usb_owner_1=Available usb_owner_2=Available";
      },
      kEventMs))
      << owners;
  std::string start = get("/start.html");
  for (const char *serial : {"EARLY-1.1", "EARLY-1.2"})
    EXPECT_NE(start.find(std::string("<td>") + serial + "</td><td>Available</td>"), std::string::npos)
        << serial << "\n"
        << start;
}

} // namespace
