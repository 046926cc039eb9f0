/*
 * Builds the test certificate authority lazily, on the first call to test_certificates. That call
 * makes a fresh temporary folder, generates two P-256 keys, a self-signed CA certificate and a
 * server certificate signed by the CA, and writes all three as PEM files. The paths live in a
 * function-local Holder whose destructor deletes the folder at process exit. Every OpenSSL or file
 * failure goes through fail and aborts, so no caller ever sees a half-built set.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace tessary::test {
namespace {

// Printing and then aborting spares every helper below from returning errors: each one either
// succeeds or ends the process.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "test CA: %s\n", what);
  std::abort();
}

// These deleters let unique_ptr free the keys and certificates on every path out of new_cert and
// out of the call_once body.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation failed");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr new_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                 long serial) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new failed");
  // The value 2 means X.509 version 3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so small clock differences cannot make it not-yet-valid, until 30 days
  // on (60*60*24*30 = 2,592,000 seconds).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tessary Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A null issuer means self-signed: the certificate names itself as issuer, and the caller must
  // then pass its own key as issuer_key, as the CA call does.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // keyid:always copies the issuer's subject key identifier, which the CA certificate gets from
    // its "hash" extension above.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) fail("signing failed");
  return cert;
}

void write_pem(const std::string& path, X509* cert) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || PEM_write_X509(f, cert) != 1) fail("cannot write certificate");
  std::fclose(f);
}

void write_key(const std::string& path, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("cannot write key");
  }
  std::fclose(f);
}

struct Holder {
  TestCertificates certs;
  ~Holder() {
    // An empty dir means generation never ran, so there is nothing to remove; the error_code
    // overload keeps a failed removal at exit from throwing.
    if (!certs.dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(certs.dir, ec);
    }
  }
};

Holder& holder() {
  // A function-local static is built on first use and destroyed at normal exit, and that
  // destruction is what removes the folder.
  static Holder h;
  return h;
}

}  // namespace

const TestCertificates& test_certificates() {
  static std::once_flag once;
  std::call_once(once, [] {
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder,
    // so tmpl then holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-test-ca-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp failed");
    TestCertificates& c = holder().certs;
    c.dir = tmpl;
    c.ca_file = tmpl + "/ca.pem";
    c.cert_file = tmpl + "/server.pem";
    c.key_file = tmpl + "/server.key";

    KeyPtr ca_key = new_key();
    // The CA gets serial 1 and signs itself with its own key; the server certificate gets serial 2
    // and is signed with the CA key.
    CertPtr ca = new_cert("Tessary Test CA", ca_key.get(), nullptr, ca_key.get(), 1);
    KeyPtr server_key = new_key();
    CertPtr server = new_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), 2);
    write_pem(c.ca_file, ca.get());
    write_pem(c.cert_file, server.get());
    write_key(c.key_file, server_key.get());
  });
  return holder().certs;
}

// This generates the certificates first if needed, overwrites any file already at path, and
// returns false instead of aborting when the copy fails.
bool write_ca_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::copy_file(test_certificates().ca_file, path,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace tessary::test
