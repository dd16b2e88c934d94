// TLS sessions for StreamConnection, over OpenSSL 3.
//
// Every session has a context of its own, built from the parameters
// `sslmethod` (protocol version) and `security` (cipher list) and from one of
// the device's key and certificate pairs below "/flash". The session holds the
// only reference to its context, so freeing the session frees both.
//
// OpenSSL 3 refuses 1024-bit keys and TLS 1.0/1.1 at its default security
// level, which the old library accepted. Each context therefore gets its level
// set explicitly: 0 for "tls10" and "tls11" (the only level at which OpenSSL 3
// speaks those versions), 1 otherwise (1024-bit RSA keys, TLS 1.2). The
// version-flexible "any" stops at TLS 1.2: its record headers name the
// version, and the cipher lists of `security` apply to TLS 1.2 and below only.
//
// The handshakes, reads and writes themselves are members of StreamConnection
// (stream_connection.h); this header holds what has no stream.
#pragma once

#include <stdint.h>

struct ssl_st;
struct ssl_ctx_st;

namespace vym::net {

// The longest a handshake may take, in ticks (20 s).
constexpr int64_t kTlsHandshakeTicks = 2000;

// Key and certificate pairs: 0 the generated self-signed pair, 1 the imported
// pair, 2 the request's key with the certificate issued for it.
constexpr int kTlsPairCount = 3;

// The cipher list of a `security` value: 1 "LOW", 2 "MEDIUM:RSA+AES128+SHA",
// 3 "HIGH", anything else "DEFAULT". ("LOW" matches nothing in OpenSSL 3; a
// session then uses "DEFAULT".)
const char *tlsCipherList(long security);

// A new context for the current `sslmethod` and `security`, with pair 1 or,
// failing that, pair 0 loaded, and a session on it. Null when the context
// cannot be made, or for a server when neither pair loads; a client context
// loads a pair when one loads and goes without otherwise.
ssl_st *newTlsSession(bool server);

// Ends a session: closes its socket and frees the session with its context.
// Quick sends no close-notify (what a stream's destructor uses); otherwise
// one close-notify is sent without waiting for the peer's.
void closeTlsSession(ssl_st *session, bool quick);

// Loads pair 0..2 into the context under the certificate store's lock: the
// key (PKCS#1 or PKCS#8 PEM), then the certificate. Both files must exist. 1,
// or 0 (a loading failure prints the library's error queue).
int loadCertificatePair(ssl_ctx_st *ctx, int pair);

// 1 when the pair loads into a temporary server context and its key matches
// its certificate; else 0 with the error queue printed.
int checkCertificatePair(int pair);

// One-time library set-up at start: strings, the random seed, the hardware
// engine, mode 0600 for "/flash/cert_pkey.pem". Later calls do nothing.
void initTlsLibrary();

// The "devcrypto" hardware engine: made the default for every method class
// but random numbers, and offered to each context. Where the engine does not
// exist (any host, and boards without "/dev/crypto") this is said once on
// stderr and everything runs in software; the failed probe leaves nothing on
// the thread's error queue.
void InitHwEngineServerSSL();
void EnableHwEngineClientSSL(ssl_ctx_st *ctx);

} // namespace vym::net
