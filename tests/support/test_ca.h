// A throw-away certificate authority for loopback HTTPS tests: a CA certificate and a
// server certificate for 127.0.0.1 / localhost signed by it, generated at run time and
// written as PEM files into a fresh temporary folder (removed when the process ends).
// Only a client given `ca_file` (HttpClientOptions::extra_ca_file) trusts the server.
#pragma once

#include <string>

namespace tessary::test {

struct TestCertificates {
  std::string dir;          // the temporary folder holding the files below
  std::string ca_file;      // CA certificate (PEM)
  std::string cert_file;    // server certificate (PEM), SAN IP:127.0.0.1 and DNS:localhost
  std::string key_file;     // server private key (PEM, unencrypted)
};

// Generated once per process on first use; aborts the test program if generation fails.
const TestCertificates& test_certificates();

// Writes a copy of the test CA certificate to `path` (for tests that want it elsewhere).
bool write_ca_file(const std::string& path);

}  // namespace tessary::test
