// The network block's settings from the parameters and the certificate
// files below the root.
#include <sys/stat.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/netsvc/wifi/network_block.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::netsvc {

namespace {

// The path below the root when the file is there and not empty, else "".
std::string nonEmptyFile(const char *path) {
  std::string real = platform::appPath(path);
  struct stat st;
  return stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? real : std::string();
}

} // namespace

NetworkSettings networkSettingsFromParameters(bool isWifi) {
  config::SettingsSource &p = config::settings();
  NetworkSettings s;
  s.isWifi = isWifi;
  s.authTyp = p.text("auth_typ");
  s.authIntern = p.text("auth_intern");
  s.authExtern = p.text("auth_extern");
  s.authName = p.text("auth_name");
  s.authPwd = p.text("auth_pwd");
  s.authAnoName = p.text("auth_ano_name");
  s.authWpaAddon = p.text("auth_wpa_addon");
  s.wifiEncrypt = p.text("wifi_encrypt");
  s.wifiName = p.text("wifi_name");
  s.wifiMode = p.text("wifi_mode");
  s.wifiPsk = p.text("wifi_psk");
  for (int i = 0; i < 4; ++i)
    s.wifiKeys[i] = p.text(config::indexedName("wifi_wkey", i + 1).c_str());
  s.wifiKeyId = p.intValue("wifi_keyid");
  s.wifiChannel = p.hasValue("wifi_channel") ? p.intValue("wifi_channel") : 0;
  s.wifiRoaming = p.isOn("wifi_roaming");
  s.caCert = nonEmptyFile("/flash/cert_root.pem");
  s.clientCert = nonEmptyFile("/flash/cert_fsrv.pem");
  s.privateKey = nonEmptyFile("/flash/cert_fpkey.pem");
  s.pacFile = platform::appPath("/var/cert_pac");
  return s;
}

} // namespace vym::netsvc
