// TLS sessions for StreamConnection, over OpenSSL 3.
//
// Every session has a context of its own, built from the parameters
// `sslmethod` (protocol version) and `security` (cipher list) and from one of
// the device's key and certificate pairs below "/flash". The session holds the
// only reference to its context, so freeing the session frees both.
//
// OpenSSL 3 refuses 1024-bit keys and TLS 1.0/1.1 at its default security
// level, which the old library accepted. Each context therefore gets its level
// set explicitly: 0 for "tls10", "tls11" and "any" (the only level at which
// OpenSSL 3 speaks TLS 1.0 and 1.1), 1 for "tls12" (1024-bit RSA keys). The
// version-flexible "any" stops at TLS 1.2: its record headers name the
// version, and the cipher lists of `security` apply to TLS 1.2 and below only.
// Level 0 lets the library offer anything it has, so what it must never
// offer is taken out of every cipher list (suites without authentication or
// encryption), and every pair is checked against level 1's key floor when it
// is loaded, whatever the context's level.
//
// The handshakes, reads and writes themselves are members of StreamConnection
// (stream_connection.h); this header holds what has no stream.
#pragma once

#include <atomic>
#include <stdint.h>

struct ssl_st;
struct ssl_ctx_st;
struct evp_pkey_st;
struct x509_st;

namespace vym::net {

// The longest a handshake may take, in ticks (20 s), counted from its start.
constexpr int64_t kTlsHandshakeTicks = 2000;
// The limit the handshakes use: kTlsHandshakeTicks; tests shorten it.
std::atomic<int64_t> &tlsHandshakeTicks();

// The smallest key a pair may have, in bits of security: OpenSSL's level 1,
// which takes RSA keys of 1024 bits and up (and EC keys of 160). Pairs
// imported or generated with 1024-bit keys are served; smaller keys never
// are, at any `sslmethod` or `security`.
constexpr int kTlsMinKeySecurityBits = 80;

// Key and certificate pairs: 0 the generated self-signed pair, 1 the imported
// pair, 2 the request's key with the certificate issued for it.
constexpr int kTlsPairCount = 3;

// The cipher list of a `security` value, for TLS 1.2 and below: 1 "Low"
// (everything the library has), 2 "Medium" (128-bit AES), 3 "High" (forward
// secrecy only), anything else "Any" (AES and ChaCha20). ECDHE suites come
// first in each, the server's order decides, and no list ever holds a suite
// without authentication (aNULL) or encryption (eNULL). "Any" and "Low"
// prefer AES-128-GCM, "High" AES-256-GCM. The old library's "LOW" and
// "MEDIUM" suites are gone from OpenSSL 3.
const char *tlsCipherList(long security);

// A new context for the current `sslmethod` and `security`, with pair 1 or,
// failing that (missing, not decodable, a key that does not belong to its
// certificate or is below the floor), pair 0 loaded, and a session on it. Null when the context
// cannot be made, or for a server when neither pair loads; a client context
// loads a pair when one loads and goes without otherwise.
ssl_st *newTlsSession(bool server);

// Ends a session: closes its socket and frees the session with its context.
// Quick sends no close-notify (what a stream's destructor uses); otherwise
// one close-notify is sent without waiting for the peer's.
void closeTlsSession(ssl_st *session, bool quick);

// Loads pair 0..2 into the context under the certificate store's lock: the
// key (PKCS#1 or PKCS#8 PEM), then the certificate. Both files must exist,
// decode, belong together and have a key of at least kTlsMinKeySecurityBits.
// 1, or 0: the first time a pair's files fail a check, one line on stderr
// says which pair and why (the library's error queue before it when they do
// not decode); the same files fail silently after that.
int loadCertificatePair(ssl_ctx_st *ctx, int pair);

// 1 when the pair would be served: it loads into a temporary server context
// (every check of loadCertificatePair) and the context agrees that its key
// matches its certificate; else 0. For the certificate pages and for every
// writer of a pair, after it wrote one.
int checkCertificatePair(int pair);

// The reasons a pair is not used (the texts of the two checks below).
inline constexpr char kPairFaultUndecodable[] = "does not decode";
inline constexpr char kPairFaultMismatch[] = "key does not belong to its certificate";
inline constexpr char kPairFaultBelowFloor[] = "key is below the floor";
inline constexpr char kPairFaultLevel[] = "refused at the sessions' security level";

// Why a key and certificate, not yet written, would not be served: "does not
// decode", "key does not belong to its certificate", "key is below the
// floor", or "refused at the sessions' security level" (the checks of
// checkCertificatePair); null when they would. For writers that must refuse
// a pair before it replaces a working one.
const char *certificatePairFault(evp_pkey_st *key, x509_st *cert);

// The floor alone, for keys that sign rather than serve (S/MIME): null, or
// why the decoded pair must not be used (as certificatePairFault, without the
// sessions' level).
const char *keyPairFault(evp_pkey_st *key, x509_st *cert);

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
