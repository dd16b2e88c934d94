#include "vevevadezi/vym/core/net/tls_session.h"

#include <mutex>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "vevevadezi/vym/core/config/settings_source.h"
#include "vevevadezi/vym/core/files/cert_files.h"
#include "vevevadezi/vym/core/runtime/tick_clock.h"
#include "vevevadezi/vym/platform/paths.h"

namespace vym::net {

namespace {

// The protocol version `sslmethod` pins: "tls10", "tls11", "tls12"; 0 for the
// version-flexible "any" (and any other text).
int pinnedVersion(const std::string &method) {
  if (method == "tls10")
    return TLS1_VERSION;
  if (method == "tls11")
    return TLS1_1_VERSION;
  if (method == "tls12")
    return TLS1_2_VERSION;
  return 0;
}

// OpenSSL 3 speaks TLS 1.0 and 1.1 only at level 0, so every method that
// admits them ("tls10", "tls11" and the version-flexible "any") runs there, as
// on the old library; "tls12" runs at level 1, which still takes 1024-bit keys.
int securityLevel(int version) {
  return version == TLS1_2_VERSION ? 1 : 0;
}

void applyProtocol(SSL_CTX *ctx, int version) {
  SSL_CTX_set_security_level(ctx, securityLevel(version));
  SSL_CTX_set_min_proto_version(ctx, version != 0 ? version : TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, version != 0 ? version : TLS1_2_VERSION);
}

} // namespace

std::atomic<int64_t> &tlsHandshakeTicks() {
  static std::atomic<int64_t> ticks{kTlsHandshakeTicks};
  return ticks;
}

// Every list names its suites by key exchange, ECDHE first, and ends by
// taking out what must never be offered: suites without authentication
// (aNULL) or without encryption (eNULL), and those that need a pre-shared key,
// SRP or a DSA certificate the box never has. The old library's "LOW" and
// "MEDIUM" suites no longer exist; each level keeps its meaning with the
// suites OpenSSL 3 has.
//
// The order only decides which of the admitted suites a session gets. "Any"
// and "Low" put AES-128-GCM before AES-256-GCM: both are strong, and the
// 128-bit key takes 10 rounds where the 256-bit one takes 14, which is most
// of a TLS session's CPU on a bulk transfer (for the box and its peer alike).
// "High" is the setting chosen for strength over speed and keeps the longer
// key first; "Medium" has 128-bit AES only.
const char *tlsCipherList(long security) {
  static const std::string kNever = ":!aNULL:!eNULL:!PSK:!SRP:!DSS";
  static const std::string kFastFirst =
      "ECDHE+AES128+AESGCM:ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:kRSA+AES128+AESGCM:"
      "kRSA+AESGCM:kRSA+AES";
  static const std::string kLists[] = {
      // Any: AES and ChaCha20, forward secrecy first.
      kFastFirst + kNever,
      // Low: everything still in the library, the legacy ciphers last.
      kFastFirst + ":ECDHE+CAMELLIA:ECDHE+ARIA:kRSA+CAMELLIA:kRSA+ARIA" + kNever,
      // Medium: 128-bit AES, forward secrecy first, then RSA key exchange.
      "ECDHE+AES128:kRSA+AES128" + kNever,
      // High: forward secrecy only, the strongest first.
      "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES" + kNever,
  };
  return kLists[security >= 1 && security <= 3 ? security : 0].c_str();
}

ssl_st *newTlsSession(bool server) {
  config::SettingsSource &settings = config::settings();
  int version = pinnedVersion(settings.text("sslmethod"));
  SSL_CTX *ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    ERR_print_errors_fp(stderr);
    return nullptr;
  }
  EnableHwEngineClientSSL(ctx);
  // A list that matches nothing in this library would leave the context
  // without a single suite below TLS 1.3: the list of "Any" takes its place.
  if (SSL_CTX_set_cipher_list(ctx, tlsCipherList(settings.intValue("security"))) != 1)
    SSL_CTX_set_cipher_list(ctx, tlsCipherList(0));
  ERR_clear_error();
  // The server's order decides: a client that lists a weak suite first still
  // gets the strongest one both sides have.
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // After the cipher list, which could carry a level of its own.
  applyProtocol(ctx, version);
  // A server cannot do without a pair. A client offers one when there is
  // one, but needs none: mail servers do not ask for it, and a box without
  // certificates must still reach its SMTP and POP3 servers over TLS.
  if (!loadCertificatePair(ctx, 1) && !loadCertificatePair(ctx, 0) && server) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL *session = SSL_new(ctx);
  // The session keeps its own reference: freeing it frees the context.
  SSL_CTX_free(ctx);
  if (session == nullptr)
    ERR_print_errors_fp(stderr);
  return session;
}

void closeTlsSession(ssl_st *session, bool quick) {
  if (session == nullptr)
    return;
  int fd = SSL_get_fd(session);
  if (fd >= 0) {
    if (!quick) {
      ERR_clear_error();
      SSL_shutdown(session);
    } else if (SSL_get_shutdown(session) != (SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN)) {
      SSL_set_shutdown(session, 0);
    }
    close(fd);
  }
  SSL_free(session);
  ERR_clear_error();
}

int checkCertificatePair(int pair) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    ERR_print_errors_fp(stderr);
    return 0;
  }
  // The level the sessions use, so that the check accepts what they accept.
  applyProtocol(ctx, pinnedVersion(config::settings().text("sslmethod")));
  int ok = loadCertificatePair(ctx, pair);
  if (ok && SSL_CTX_check_private_key(ctx) != 1) {
    ERR_print_errors_fp(stderr);
    ok = 0;
  }
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

const char *certificatePairFault(EVP_PKEY *key, X509 *cert) {
  const char *fault = keyPairFault(key, cert);
  if (fault != nullptr)
    return fault;
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    ERR_clear_error();
    return kPairFaultLevel;
  }
  applyProtocol(ctx, pinnedVersion(config::settings().text("sslmethod")));
  bool ok = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return ok ? nullptr : kPairFaultLevel;
}

void initTlsLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    // The library seeds itself from the system; this only adds to it.
    uint64_t seed = static_cast<uint64_t>(runtime::monotonicMs()) ^ (static_cast<uint64_t>(getpid()) << 32);
    RAND_seed(&seed, sizeof seed);
    InitHwEngineServerSSL();
    chmod(platform::appPath(files::certFilePath(files::CertPkey)).c_str(), 0600);
  });
}

} // namespace vym::net
