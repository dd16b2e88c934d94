// The mail settings with which the box's SMTP client meets a test's SMTP
// server on the loopback address: STARTTLS and AUTH LOGIN as "device".
#pragma once

#include <string>

#include "support/fake_settings.h"

inline void useSmtpPeer(FakeSettings &settings, int port) {
  settings.set("smtp_srv", "127.0.0.1");
  settings.set("smtp_port", std::to_string(port));
  settings.set("smtp_sender", "box@lab.test");
  settings.set("ip_addr", "192.0.2.10");
  settings.set("smtp_ssl", "on");
  settings.set("smtp_auth", "on");
  settings.set("smtp_usr", "device");
  settings.set("smtp_pwd", "s3cret");
}
