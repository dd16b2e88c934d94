// The certificate and maintenance pages of the daemon in the simulated box,
// driven from "lan" by curl as the pages' forms post them: PKCS#12 files
// (current and legacy, right and wrong password), a CA certificate, the
// parameter file and a firmware image are uploaded, each with the page's
// answer and its effect on the box checked; a pair generated from the
// certificate page is then the one HTTPS serves. A headless browser shows the
// pages in both languages; with VYM_KEEP_SCREENSHOTS set its pictures go
// there for a person to look at.
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "box_harness.h"
#include "refused_packages.h"
#include "support/test_certs.h"

namespace {

const char *const kNotInstalled = "The certificate could not be installed.";

bool exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// The SHA-256 fingerprint line openssl prints for a PEM certificate file.
std::string fingerprint(const std::string &cert) {
  return trimmed(TestCerts::x509(cert, "-fingerprint -sha256"));
}

class MaintPagesBox : public ::testing::Test {
protected:
  void TearDown() override {
    if (HasFailure())
      std::cerr << "box " << box.name() << ":\n" << box.logTail();
    box.stop();
  }
  bool start(FixtureCopy &fixture) {
    EXPECT_EQ(fixture.error(), "");
    BoxOptions options;
    options.fixture = fixture.path();
    if (!box.start(options)) {
      ADD_FAILURE() << box.startOutput();
      return false;
    }
    bool up = box.waitForStderr(kBanner, kBannerMs).has_value();
    EXPECT_TRUE(up) << "no start banner";
    bool serving = up && box.waitForListening(80, kBannerMs);
    EXPECT_TRUE(!up || serving) << "no web server";
    return serving;
  }
  CommandResult inLan(const std::vector<std::string> &args, int seconds = 90) {
    std::vector<std::string> argv = {"ip", "netns", "exec", box.lanNamespace()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, seconds);
  }
  // The page a GET of path answers with.
  std::string get(const std::string &path) {
    return inLan({"curl", "-sS", "--max-time", "60", kBoxUrl + path}).output;
  }
  // The page a form post answers with.
  std::string post(const std::string &page, const std::string &form) {
    return inLan({"curl", "-sS", "--max-time", "60", "--data", form, kBoxUrl + page}).output;
  }
  // A multipart post of the parts in their order ("name=@file" or
  // "name=value"), as the upload forms send them.
  std::string upload(const std::string &page, const std::vector<std::string> &parts) {
    std::vector<std::string> args = {"curl", "-sS", "--max-time", "60"};
    for (const std::string &part : parts) {
      args.push_back("-F");
      args.push_back(part);
    }
    args.push_back(kBoxUrl + page);
    return inLan(args, 90).output;
  }
  // The certificate the box's TLS listener on 443 presents, as PEM ("" while
  // no handshake gets through).
  std::string servedCertificate() {
    return inLan(
               {"bash", "-c",
                "openssl s_client -connect 192.0.2.10:443 </dev/null 2>/dev/null | openssl x509 2>/dev/null"})
        .output;
  }
  // The DOM the browser built for a page; its picture goes to
  // VYM_KEEP_SCREENSHOTS when set.
  std::string browse(const std::string &page, const std::string &name, int width = 1024) {
    return browseInLan(box, kBoxUrl + page, "maint-" + name, width, 1100);
  }
  std::string flash(const std::string &name) { return box.root() + "/flash/" + name; }
  std::string paramFile() { return readTextFile(box.root() + "/etc/params.dat"); }

  Box box;
};

TEST_F(MaintPagesBox, Pkcs12UploadsInstallTheirPairAndRefusedOnesChangeNothing) {
  TestCerts certs;
  TestCerts::Pair current = certs.selfSigned("current", "rsa:2048", "/CN=p12.lab/O=Lab");
  TestCerts::Pair legacy = certs.selfSigned("legacy", "rsa:2048", "/CN=legacy.lab/O=Lab");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  std::string currentP12 = certs.path("current.p12"), legacyP12 = certs.path("legacy.p12");
  ASSERT_EQ(0, runCli("openssl pkcs12 -export -inkey " + current.key + " -in " + current.cert +
                      " -passout pass:s3cret -out " + currentP12)
                   .status);
  ASSERT_EQ(0, runCli("openssl pkcs12 -export -legacy -inkey " + legacy.key + " -in " + legacy.cert +
                      " -passout pass:older -out " + legacyP12)
                   .status);
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("self.lab"));
  ASSERT_TRUE(start(fixture));

  std::string answer = upload("/security/certpstore.cgi", {"certfile=@" + currentP12, "password=wrong"});
  EXPECT_NE(answer.find(kNotInstalled), std::string::npos) << answer;
  EXPECT_FALSE(exists(flash("cert_fsrv.pem")));
  EXPECT_FALSE(exists(flash("cert_fpkey.pem")));

  answer = upload("/security/certpstore.cgi", {"certfile=@" + currentP12, "password=s3cret"});
  EXPECT_NE(answer.find("<h1>Imported certificate</h1>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<tr><th>Common name</th><td>p12.lab</td></tr>"), std::string::npos) << answer;
  EXPECT_EQ(fingerprint(flash("cert_fsrv.pem")), fingerprint(current.cert));
  // The imported pair is the one HTTPS serves from now on.
  std::string served;
  EXPECT_TRUE(box.waitFor(
      [&] {
        served = servedCertificate();
        return served == readWholeFile(current.cert);
      },
      30000))
      << served;

  // A wrong password on another file leaves the imported pair as it was.
  std::string key = readWholeFile(flash("cert_fpkey.pem")), cert = readWholeFile(flash("cert_fsrv.pem"));
  answer = upload("/security/certpstore.cgi", {"certfile=@" + legacyP12, "password=s3cret"});
  EXPECT_NE(answer.find(kNotInstalled), std::string::npos) << answer;
  EXPECT_EQ(key, readWholeFile(flash("cert_fpkey.pem")));
  EXPECT_EQ(cert, readWholeFile(flash("cert_fsrv.pem")));

  // A file of the older tools' encryption is read too.
  answer = upload("/security/certpstore.cgi", {"certfile=@" + legacyP12, "password=older"});
  EXPECT_NE(answer.find("<tr><th>Common name</th><td>legacy.lab</td></tr>"), std::string::npos) << answer;
  EXPECT_EQ(fingerprint(flash("cert_fsrv.pem")), fingerprint(legacy.cert));

  std::string overview = get("/security/certificate.html");
  EXPECT_NE(overview.find("<tr><td>Imported certificate</td><td>installed</td>"), std::string::npos)
      << overview;
  answer = post("/security/certificate.html", "delete_forg=1");
  EXPECT_NE(answer.find("<tr><td>Imported certificate</td><td>missing</td>"), std::string::npos) << answer;
  EXPECT_FALSE(exists(flash("cert_fsrv.pem")));
}

TEST_F(MaintPagesBox, CaCertificateIsStoredUnderItsHashListedShownAndDeleted) {
  TestCerts certs;
  TestCerts::Pair ca = certs.selfSigned("ca", "rsa:2048", "/CN=Lab Root CA/O=Lab");
  ASSERT_TRUE(certs.ok()) << certs.failures();
  std::string hash = trimmed(TestCerts::x509(ca.cert, "-hash"));
  std::string garbage = certs.path("garbage.pem");
  ASSERT_EQ(0, runCli("head -c 3000 /dev/urandom | base64 > " + garbage).status);
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("self.lab"));
  ASSERT_TRUE(start(fixture));

  std::string answer = upload("/security/certcastore.cgi", {"certfile=@" + garbage});
  EXPECT_NE(answer.find(kNotInstalled), std::string::npos) << answer;

  answer = upload("/security/certcastore.cgi", {"certfile=@" + ca.cert});
  EXPECT_NE(answer.find("<h1>CA certificate</h1>"), std::string::npos) << answer;
  EXPECT_EQ(readWholeFile(flash(hash + ".0")), readWholeFile(ca.cert));

  std::string overview = get("/security/certificate.html");
  std::string row =
      "<tr><td>1</td><td><a href=\"/security/showca.html?name=" + hash + "&amp;no=1\">Lab Root CA</a>";
  EXPECT_NE(overview.find(row), std::string::npos) << overview;
  EXPECT_NE(overview.find("<td>&radic;</td>"), std::string::npos) << overview;
  EXPECT_EQ(overview.find("<tr><td>2</td>"), std::string::npos) << "the refused upload left no file\n"
                                                                << overview;

  std::string shown = get("/security/showca.html?name=" + hash + "&no=1");
  EXPECT_NE(shown.find("<p>CA certificate 1 (root certificate)</p>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<tr><th>Common name</th><td>Lab Root CA</td></tr>"), std::string::npos) << shown;

  std::string dom = browse("/security/certificate.html", "certificate-en");
  EXPECT_NE(dom.find("Lab Root CA</a>"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("M(\""), std::string::npos) << dom;
  for (int width : {1024, 390}) {
    dom = browse("/security/certificate_de.html", "certificate-de-" + std::to_string(width), width);
    EXPECT_NE(dom.find("<h2>CA-Zertifikate</h2>"), std::string::npos) << dom;
  }
  dom = browse("/security/sscert_de.html", "sscert-de");
  EXPECT_NE(dom.find("name=\"sub_cert\""), std::string::npos) << dom;

  answer = post("/security/certificate.html", "delete_ca=" + hash);
  EXPECT_EQ(answer.find(row), std::string::npos) << answer;
  EXPECT_FALSE(exists(flash(hash + ".0")));
}

TEST_F(MaintPagesBox, ParameterFileDownloadedAndUploadedRestoresTheSetting) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.setParams({{"sys_name", "lab-one"}}));
  ASSERT_TRUE(start(fixture));
  std::string saved = box.root() + "/tmp/saved-parameters.txt";
  CommandResult download =
      inLan({"curl", "-sS", "--max-time", "60", "-D", "-", "-o", saved, kBoxUrl + "/bin/parameters"});
  EXPECT_NE(download.output.find("\r\nContent-Type: application/octet-stream; charset=UTF-8\r\n"),
            std::string::npos)
      << download.output;
  EXPECT_NE(
      download.output.find("\r\nContent-Disposition: attachment; filename=\"nus-plain_parameters.txt\"\r\n"),
      std::string::npos)
      << download.output;
  ASSERT_NE(readTextFile(saved).find("lab-one"), std::string::npos) << readTextFile(saved);

  post("/device/description.html", "action=set&sys_name=lab-two");
  ASSERT_NE(paramFile().find("sys_name = lab-two"), std::string::npos) << paramFile();

  std::string answer = upload("/maintenance/setparams.cgi", {"paramfile=@" + saved});
  EXPECT_NE(answer.find("Parameters"), std::string::npos) << answer;
  EXPECT_NE(paramFile().find("sys_name = lab-one"), std::string::npos) << paramFile();

  std::string dom = browse("/maintenance/backup.html", "backup-en");
  EXPECT_NE(dom.find("href=\"/bin/parameters\""), std::string::npos) << dom;
}

TEST_F(MaintPagesBox, FirmwareUploadIsVerifiedWrittenAndRestartsTheDevice) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("update-box"));
  ASSERT_TRUE(fixture.write("dev/mtdblock2", "old firmware"));
  ASSERT_TRUE(start(fixture));
  std::string payload = box.root() + "/tmp/fw.bin", image = box.root() + "/tmp/fw.img";
  CommandResult made =
      runCommand({"bash", "-c",
                  "head -c 100000 /dev/urandom > " + payload + " && " + toolPath("make-update-image") +
                      " --type fw --compat-id 0xffffffff --compat-level 99 " + payload + " " + image},
                 30);
  ASSERT_EQ(made.status, 0) << made.output;

  browse("/maintenance/update.html", "update-en");
  std::string dom = browse("/maintenance/update_de.html", "update-de");
  EXPECT_NE(dom.find("Bereit (wartet auf ein Update)"), std::string::npos) << dom;

  // Not an image: refused, and the writer never started.
  std::string answer = upload("/maintenance/updatecheck.html", {"image=@" + payload});
  EXPECT_NE(answer.find("Unbekannte Update-Datei"), std::string::npos) << answer;
  EXPECT_EQ(box.control({"update-state"}).find("state=0 "), 0u) << box.control({"update-state"});
  EXPECT_EQ(readTextFile(box.root() + "/dev/mtdblock2"), "old firmware");
  // One byte above what the server takes: refused for its size.
  std::string tooLarge = box.root() + "/tmp/large.img";
  ASSERT_EQ(runCommand({"truncate", "-s", "8192001", tooLarge}, 30).status, 0);
  answer = upload("/maintenance/updatecheck.html", {"image=@" + tooLarge});
  EXPECT_NE(answer.find("Update-Datei zu groß"), std::string::npos) << answer;
  EXPECT_EQ(box.control({"update-state"}).find("state=0 "), 0u) << box.control({"update-state"});

  answer = upload("/maintenance/updatecheck.html", {"image=@" + image});
  EXPECT_NE(answer.find("Die Update-Datei ist geprüft. Bitte warten..."), std::string::npos) << answer;
  EXPECT_NE(answer.find("url=http://192.0.2.10/maintenance/updater"), std::string::npos) << answer;
  std::optional<int> status = box.waitForExit(60000);
  ASSERT_TRUE(status.has_value()) << box.control({"update-state"});
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(readWholeFile(box.root() + "/dev/mtdblock2"), readWholeFile(image));
}

// Software packages that must be refused, uploaded by the update page one
// after the other: each passes the page's check (its checksum is right), the
// writer refuses it whole, and the installed application, software.bin and
// what lies behind a link (out of the box's root) stay as they were; the
// daemon goes on running.
TEST_F(MaintPagesBox, RefusedSoftwarePackagesLeaveTheInstalledOne) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("update-box"));
  ASSERT_TRUE(fixture.write("flash/application/old", "old application"));
  ASSERT_TRUE(fixture.write("flash/software.bin", std::string(128, 'h')));
  ASSERT_TRUE(start(fixture));
  // "/flash/left" points at a folder of the box's run outside its root.
  std::string outside = box.runDir() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), flash("left").c_str()), 0);
  size_t count = 0;
  for (const RefusedPackage &c : refusedPackages()) {
    SCOPED_TRACE(c.what);
    std::string image = box.root() + "/tmp/pkg.img";
    ASSERT_EQ(makeRefusedPackage(c, image, "--compat-id 0x81 --software-id 16", outside), "");
    std::string answer = upload("/maintenance/updatecheck.html", {"image=@" + image});
    EXPECT_NE(answer.find("Update file is verified. Please wait..."), std::string::npos) << answer;
    ++count;
    EXPECT_EQ(waitForRefusal(box, count, 60000), "");
    EXPECT_EQ(refusedPackageTraces(box.root(), outside), "");
  }
  EXPECT_TRUE(box.running());
}

TEST_F(MaintPagesBox, PairGeneratedFromTheCertificatePageIsServedOnHttps) {
  FixtureCopy fixture;
  ASSERT_TRUE(fixture.addCertificatePair("old-pair.lab"));
  ASSERT_TRUE(start(fixture));
  std::string cert = flash("cert_srv.pem");
  std::string old = readWholeFile(cert);
  std::string answer =
      post("/security/certgen.cgi",
           "self_cn=gen.lab&self_on=Lab&self_ou=&self_ln=Town&self_sn=&self_ctry=DE&self_dc=&"
           "self_san=gen.lab+192.0.2.10&self_mail=&self_syear=2024&self_smon=1&self_sday=1&"
           "self_eyear=2034&self_emon=1&self_eday=1&RSAbits=2048&sub_cert=1");
  EXPECT_NE(answer.find("Starting to generate a new certificate."), std::string::npos) << answer;
  ASSERT_TRUE(box.waitFor(
      [&] {
        return TestCerts::x509(cert, "-subject -nameopt compat").find("/CN=gen.lab") != std::string::npos;
      },
      kGenerationMs))
      << TestCerts::x509(cert, "-subject");
  std::string text = TestCerts::x509(cert, "-text");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:gen.lab, IP Address:192.0.2.10"), std::string::npos) << text;

  // The listener's next handshake presents the new certificate, byte for byte.
  std::string served;
  EXPECT_TRUE(box.waitFor(
      [&] {
        served = servedCertificate();
        return served == readWholeFile(cert);
      },
      kGenerationMs))
      << served;
  EXPECT_NE(served, old);
  std::string shown = get("/security/showcert.html");
  EXPECT_NE(shown.find("<tr><th>Common name</th><td>gen.lab</td></tr>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("<tr><th>Valid until</th><td>2034/01/01</td></tr>"), std::string::npos) << shown;
  browse("/security/showcert.html", "showcert-en");
}

} // namespace
