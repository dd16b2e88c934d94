// Keys, certificates and requests made with the openssl command line at test
// time, in a directory of their own that goes with the object.
#pragma once

#include <fstream>
#include <ftw.h>
#include <map>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs a shell command; its exit status and what it printed (stdout and
// stderr together).
struct CliResult {
  int status = -1;
  std::string out;
};

inline CliResult runCli(const std::string &command) {
  CliResult result;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    result.out.append(buf, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Quotes a text for the shell.
inline std::string shellQuote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TestCerts {
public:
  struct Pair {
    std::string key;  // PEM file of the private key
    std::string cert; // PEM file of the certificate (or request)
  };

  TestCerts() {
    char dir[] = "/tmp/vym-test-certs-XXXXXX";
    if (mkdtemp(dir) != nullptr)
      dir_ = dir;
  }
  ~TestCerts() {
    if (!dir_.empty())
      nftw(dir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TestCerts(const TestCerts &) = delete;
  TestCerts &operator=(const TestCerts &) = delete;

  const std::string &dir() const { return dir_; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // A self-signed certificate. keySpec as `openssl req -newkey` takes it
  // ("rsa:1024", "ec -pkeyopt ec_paramgen_curve:P-256"); subject in the
  // -subj form (UTF-8); extra: further options (-addext ..., -days N).
  Pair selfSigned(const std::string &name, const std::string &keySpec, const std::string &subject,
                  const std::string &extra = "-days 365") {
    Pair p{path(name + ".key"), path(name + ".crt")};
    run("openssl req -x509 -newkey " + keySpec + " -nodes -keyout " + p.key + " -out " + p.cert +
        " -utf8 -subj " + shellQuote(subject) + " " + extra);
    return p;
  }
  // A certificate request (PKCS#10) with a new key.
  Pair request(const std::string &name, const std::string &keySpec, const std::string &subject,
               const std::string &extra = "") {
    Pair p{path(name + ".key"), path(name + ".csr")};
    run("openssl req -new -newkey " + keySpec + " -nodes -keyout " + p.key + " -out " + p.cert +
        " -utf8 -subj " + shellQuote(subject) + " " + extra);
    return p;
  }
  // A certificate for subject signed by the CA pair.
  Pair signedBy(const std::string &name, const Pair &ca, const std::string &subject) {
    Pair req = request(name + "-req", "rsa:1024", subject);
    Pair p{req.key, path(name + ".crt")};
    run("openssl x509 -req -in " + req.cert + " -CA " + ca.cert + " -CAkey " + ca.key +
        " -CAcreateserial -days 30 -out " + p.cert);
    return p;
  }
  // The key in the traditional PKCS#1 form ("BEGIN RSA PRIVATE KEY").
  std::string pkcs1Key(const Pair &pair) {
    std::string out = pair.key + ".pkcs1";
    run("openssl rsa -in " + pair.key + " -traditional -out " + out);
    return out;
  }

  // What `openssl x509 <options> -noout` prints for a certificate.
  static std::string x509(const std::string &cert, const std::string &options) {
    return runCli("openssl x509 -in " + cert + " -noout " + options).out;
  }
  // The subject or issuer ("-subject", "-issuer") as the command line reads
  // it: long attribute name -> values in order.
  static std::map<std::string, std::vector<std::string>> nameFields(const std::string &cert,
                                                                    const char *which, bool request = false) {
    std::string text = runCli(std::string("openssl ") + (request ? "req" : "x509") + " -in " + cert +
                              " -noout " + which + " -nameopt multiline,utf8,-esc_msb")
                           .out;
    std::map<std::string, std::vector<std::string>> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      size_t eq = line.find(" = ");
      if (eq == std::string::npos)
        continue;
      size_t start = line.find_first_not_of(' ');
      size_t end = line.find_last_not_of(' ', eq);
      fields[line.substr(start, end - start + 1)].push_back(line.substr(eq + 3));
    }
    return fields;
  }

  bool ok() const { return failures_.empty(); }
  const std::string &failures() const { return failures_; }

private:
  void run(const std::string &command) {
    CliResult r = runCli(command);
    if (r.status != 0)
      failures_ += command + ":\n" + r.out + "\n";
  }
  static int removeEntry(const char *p, const struct stat *, int, struct FTW *) {
    ::remove(p);
    return 0;
  }

  std::string dir_;
  std::string failures_;
};
