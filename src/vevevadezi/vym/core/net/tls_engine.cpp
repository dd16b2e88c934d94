// The "devcrypto" hardware engine. The engine interface is deprecated in
// OpenSSL 3 and used nowhere else: this is the one unit built against it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>

#ifndef OPENSSL_NO_ENGINE
#include <openssl/engine.h>
#endif

#include "vevevadezi/vym/core/net/tls_session.h"

namespace vym::net {

namespace {

constexpr const char *kEngineId = "devcrypto";

#ifndef OPENSSL_NO_ENGINE
// The engine, or null where it does not exist. A failed lookup leaves its
// errors on the thread's queue, where the next SSL_get_error would read them:
// they are dropped here.
ENGINE *findEngine() {
  ERR_set_mark();
  ENGINE *engine = ENGINE_by_id(kEngineId);
  ERR_pop_to_mark();
  return engine;
}

// Looked up once: the lookup searches the engine directory on every call, and
// its absence does not change while the process runs.
ENGINE *clientEngine() {
  static ENGINE *engine = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    engine = findEngine();
    if (engine == nullptr)
      fprintf(stderr, "%s() can not find engine Id: %s\n", "EnableHwEngineClientSSL", kEngineId);
  });
  return engine;
}
#endif

} // namespace

void InitHwEngineServerSSL() {
#ifndef OPENSSL_NO_ENGINE
  ERR_set_mark();
  OPENSSL_init_crypto(OPENSSL_INIT_ENGINE_CRYPTODEV, nullptr);
  ERR_pop_to_mark();
  ENGINE *engine = findEngine();
  if (engine == nullptr) {
    fprintf(stderr, "%s() can not find engine Id: %s\n", "InitHwEngineServerSSL", kEngineId);
    return;
  }
  ENGINE_init(engine);
  ENGINE_register_complete(engine);
  if (!ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND))
    fprintf(stderr, "%s() can not activate engine: %s\n", "InitHwEngineServerSSL", kEngineId);
  ENGINE_finish(engine);
  ENGINE_free(engine);
  ERR_clear_error();
#else
  fprintf(stderr, "%s() can not find engine Id: %s\n", "InitHwEngineServerSSL", kEngineId);
#endif
}

void EnableHwEngineClientSSL(ssl_ctx_st *ctx) {
#ifndef OPENSSL_NO_ENGINE
  ENGINE *engine = clientEngine();
  if (engine == nullptr || ctx == nullptr)
    return;
  if (!SSL_CTX_set_client_cert_engine(ctx, engine)) {
    fprintf(stderr, "%s() can not activate engine: %s\n", "EnableHwEngineClientSSL", kEngineId);
    ERR_clear_error();
  }
#else
  (void)ctx;
#endif
}

} // namespace vym::net
