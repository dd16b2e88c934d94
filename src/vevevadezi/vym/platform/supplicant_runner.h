// The supplicant seam: runs wpa_supplicant for one interface until it ends.
//
// The appliance's supplicant is Debian's wpa_supplicant program, run as a
// child process with fixed arguments: a global control socket, a control
// directory for the interface's socket, the driver ("wext" for Wi-Fi, "wired"
// for the cable) and no configuration file; the daemon configures it over the
// control sockets. The simulated box has no Wireless Extensions, so its twin
// runs the same program with the wired driver on the box's "wlan0" veth.
#pragma once

#include <string>
#include <sys/types.h>

namespace vym::platform {

struct SupplicantArgs {
  std::string ifName;
  std::string driver;        // "wext" or "wired"
  std::string globalControl; // the global control socket (host path)
  std::string controlDir;    // the directory of the interface's socket (host path)
};

class SupplicantRunner {
public:
  virtual ~SupplicantRunner() = default;
  // Starts the supplicant and waits until it ends: its exit status (128+N
  // for signal N), or -1 when it could not be started.
  virtual int run(const SupplicantArgs &args) = 0;
  // Asks a running supplicant to end (SIGTERM); nothing when none runs.
  virtual void stop() = 0;
};

// The seam in use: the child process unless the simulator or a test replaced it.
SupplicantRunner &supplicantRunner();
// Replaces the seam (null: back to the child process).
void setSupplicantRunner(SupplicantRunner *runner);
// The child-process implementation.
SupplicantRunner &processSupplicantRunner();

// The program the child-process runner starts.
constexpr const char *kSupplicantProgram = "/usr/sbin/wpa_supplicant";

// Runs the program with the arguments and the driver given until it ends;
// the pid of the child is stored in *child while it runs (0 otherwise). The
// child ends with its parent thread (PR_SET_PDEATHSIG). Its exit status, or -1.
int runSupplicantProcess(const SupplicantArgs &args, volatile pid_t *child);

} // namespace vym::platform
