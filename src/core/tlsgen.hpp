// The self-signed TLS certificate and key the HTTPS server presents.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vantiro {

// Generates both files when either is missing; an existing pair is never
// examined or replaced.
Status ensureTLSFiles(const std::string& CertPath, const std::string& KeyPath);

// A fresh P-256 key and a self-signed certificate for it, written as PEM:
// the certificate with mode 0644, the key ("EC PRIVATE KEY", SEC 1) with 0600,
// whatever the umask or an older file's mode; each file is replaced atomically.
Status generateSelfSigned(const std::string& CertPath, const std::string& KeyPath);

}  // namespace vantiro
