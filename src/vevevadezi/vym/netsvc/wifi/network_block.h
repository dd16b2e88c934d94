// The network block that the daemon writes into the supplicant: the
// "SET_NETWORK" lines for every authentication and encryption setting, and
// the scan-mode requests around them, built from the parameters.
#pragma once

#include <string>
#include <vector>

namespace vym::netsvc {

// What the block is built from: the parameters, and what the certificate
// files hold.
struct NetworkSettings {
  bool isWifi = false;
  std::string authTyp = "---", authIntern = "---", authExtern = "---";
  std::string authName, authPwd, authAnoName, authWpaAddon;
  std::string wifiEncrypt = "---", wifiName, wifiMode = "adhoc", wifiPsk;
  std::string wifiKeys[4];
  long wifiKeyId = 0;
  long wifiChannel = 0; // 0: no value
  bool wifiRoaming = false;
  // The supplicant's paths of the root CA, the client certificate and its
  // key ("" when the file is missing or empty) and of the PAC file.
  std::string caCert, clientCert, privateKey, pacFile = "/var/cert_pac";
  // The client certificate's common name when both certificates load ("":
  // they do not).
  std::string clientCommonName;
};

// One request of the block: a "SET_NETWORK <id> " line or a plain request.
struct NetworkStep {
  bool setNetwork;
  std::string text;
};

// The requests in order, from "priority 10" to the scan mode (without
// "ADD_NETWORK" and "ENABLE_NETWORK"). A text with a control byte cannot be
// put on one line: the block ends before that line, and *complete is false.
std::vector<NetworkStep> buildNetworkBlock(const NetworkSettings &s, bool *complete);

// The settings from the parameters and the certificate files
// ("/flash/cert_root.pem", "/flash/cert_fsrv.pem", "/flash/cert_fpkey.pem",
// "/var/cert_pac", each below the file-system root).
NetworkSettings networkSettingsFromParameters(bool isWifi);

// The frequency of a 2.4 GHz channel (3 for 0); 0 for a channel outside 1..14.
int channelFrequency(long channel);
// The channel of a frequency in MHz; 0 for none of the 2.4 GHz channels.
int frequencyChannel(long mhz);

} // namespace vym::netsvc
