// The certificate files below "/flash": reading, uploads, deletion with the
// memory card copies, the CA store and its "/flash/cert_root.pem" link.
//
// Every reader and writer holds "cert::mtx" (files/cert_files.h), and every
// file is replaced atomically with the mode it needs, so a handshake or a
// page never reads a half-written file. The CertFile indexes are those of
// files::CertFile.
#pragma once

#include "vevevadezi/vym/maint/cert_fields.h"

namespace vym::text {
class ByteBuffer;
} // namespace vym::text

namespace vym::maint {

// The largest upload CertRdWrite stores (bytes).
constexpr int kMaxCertUpload = 20480;

// Reads the file into the free room of the buffer (its length grows by what
// was read). 1, or 0 when it cannot be opened.
int readCertFile(int index, text::ByteBuffer &buffer);

// 1 when the file is there and not empty; releases the store, and for an
// index above 2 (not a key) the result is that of loading its fields.
int certFileStatus(int index);

// Why an S/MIME recipient certificate (index 7) is refused besides not
// decoding: its key is no RSA key, which alone can take the mails' content
// key. (A key below the floor is net::kPairFaultBelowFloor.)
inline constexpr char kRecipientFaultNotRsa[] = "key cannot encrypt (not RSA)";

// Stores an uploaded file (fd, read from its start) as the file of index;
// index 9 (a CA certificate) goes to the CA store under its subject hash,
// replacing one of the same name. The upload must parse (a request for 6, a
// certificate otherwise) before anything is written: an upload that does not,
// or one larger than kMaxCertUpload, leaves the old file as it was. The
// S/MIME recipient (7) must also have an RSA key not below the device pairs'
// floor; *refusal (when given) then says why it was not (kRecipientFaultNotRsa
// or net::kPairFaultBelowFloor), and is null otherwise. Mode 0744 for indexes
// 3 to 6, 0700 otherwise; the card copy follows. 1 stored (for indexes other
// than 9: the fields of the new file loaded), else 0.
int CertRdWrite(CertFields *store, int index, int fd, const char **refusal = nullptr);

// Removes the file of index, and its copy below "/var/slot1" when the card
// keeps copies. Index 9 removes the given CA store file ("/flash/" + eight
// hexadecimal digits + ".0"; any other path is refused), or "/flash/cert.tmp"
// without a path. Other indexes do nothing.
void deleteCertFile(int index, const char *path);

// Points "/flash/cert_root.pem" at the CA store file target (replaced in one
// step) and copies it to the card. 0 when target is not a CA store file or
// the link cannot be made.
int linkRootCert(const char *target);

// At start, before any pair is read: finishes or drops the write of a key
// and its certificate (or request) that a stop cut short. Staged files of a
// write that had not yet put its key in place are removed (the old pair
// stays); a staged certificate whose key is already in place is renamed into
// place when it belongs to that key, and removed otherwise.
void mendCertificatePairs();

// At start: a regular "/flash/cert_root.pem" moves into the CA store and is
// linked back (0); a link stays when the CA file its certificate names exists
// (1) and is removed otherwise (0); no file: 1; a file that does not load is
// removed (0).
int migrateRootCert();

// Copies the certificate files (indexes 1, 2 and 4 to 8) and the CA store
// files "????????.0" found in dir (an appliance path) into "/flash", with the
// modes of an upload. The card is outside input: a file is taken only when it
// loads as what its name holds (cardCertificateAcceptable: a key, request or
// certificate of at most kMaxCertUpload bytes; a CA file under its subject
// hash). A refused or failed copy leaves the file below "/flash" as it was.
void restoreCertFiles(const char *dir);

} // namespace vym::maint
