// The self-signed TLS certificate and key the HTTPS server presents.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantiro {

// The pair ensureTLSFiles leaves in place.
struct TLSFiles {
  std::string Fingerprint;  // certificateFingerprint of the certificate file
  bool Written = false;     // this call wrote a new pair
};

// Generates both files when either is missing, or when both exist but one
// does not parse as PEM or the key is not the certificate's (a write killed
// between the two renames); the replacement is logged ("tls: ..."), and so
// is a pair of which only one file is left. A pair that matches is kept
// whatever else it holds (an expired certificate stays). A file that exists
// but cannot be read is an error. Temporaries left by killed writes of
// either file are removed first.
Result<TLSFiles> ensureTLSFiles(const std::string& CertPath, const std::string& KeyPath);

// The SHA-256 fingerprint of the first certificate in Pem, over its DER
// encoding, written as browsers show it: 32 upper-case hex pairs joined by
// colons (95 characters). The one form every place that shows it uses.
Result<std::string> certificateFingerprint(std::string_view Pem);

// A fresh P-256 key and a self-signed certificate for it, written as PEM:
// the certificate with mode 0644, the key ("EC PRIVATE KEY", SEC 1) with 0600,
// whatever the umask or an older file's mode. Both are written to temporaries
// first and then renamed into place back to back, each atomically.
Status generateSelfSigned(const std::string& CertPath, const std::string& KeyPath);

}  // namespace vantiro
