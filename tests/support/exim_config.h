// The configuration of an Exim instance that mail tests run on their own
// (`exim4 -bdf -C <dir>/exim.conf`, as root): it listens on one address and
// port, offers STARTTLS with <dir>/cert.pem and <dir>/key.pem, offers AUTH
// LOGIN only inside TLS (user "device", password "s3cret", with the prompts
// "Username:" and "Password:"), refuses every recipient without a login, and
// delivers every mail into the maildir <dir>/mail/<local part> (local parts
// without such a directory are not delivered: make one for every local part
// a test expects, and one for each it must not see). Spool, logs
// (<dir>/log/mainlog) and pid file stay in <dir>; deliveries run as the user
// Debian-exim, which must own <dir>/spool, <dir>/log, <dir>/mail and the key.
#pragma once

#include <string>

inline std::string eximConfigText(const std::string &dir, const std::string &address, int port) {
  return "primary_hostname = mail.test\n"
         "keep_environment =\n"
         "spool_directory = " +
         dir + "/spool\nlog_file_path = " + dir + "/log/%slog\npid_file_path = " + dir +
         "/exim.pid\n"
         "daemon_smtp_ports = " +
         std::to_string(port) + "\nlocal_interfaces = " + address +
         "\n"
         "tls_advertise_hosts = *\ntls_certificate = " +
         dir + "/cert.pem\ntls_privatekey = " + dir +
         "/key.pem\n"
         "auth_advertise_hosts = ${if def:tls_in_cipher {*}{}}\n"
         "acl_smtp_rcpt = check_rcpt\n"
         "deliver_drop_privilege = true\n"
         "log_selector = +all\n"
         "begin acl\n"
         "check_rcpt:\n"
         "  deny message = authentication required\n"
         "       !authenticated = *\n"
         "  accept\n"
         "begin routers\n"
         "everyone:\n"
         "  driver = accept\n"
         "  local_parts = dsearch;" +
         dir +
         "/mail\n"
         "  transport = maildir_out\n"
         "begin transports\n"
         "maildir_out:\n"
         "  driver = appendfile\n"
         "  directory = " +
         dir +
         "/mail/$local_part_data\n"
         "  maildir_format\n"
         "  create_directory\n"
         "  user = Debian-exim\n"
         "begin authenticators\n"
         "login:\n"
         "  driver = plaintext\n"
         "  public_name = LOGIN\n"
         "  server_prompts = Username:: : Password::\n"
         "  server_condition = ${if and {{eq{$auth1}{device}}{eq{$auth2}{s3cret}}}}\n"
         "  server_set_id = $auth1\n";
}
