// The agent's own names, written once because Windows objects, the
// certificate and the answers must all carry the same text.
#pragma once

namespace vantiro {

// Shown to users; also names the service, the Run value, the firewall rule
// and the single-instance mutex.
inline constexpr const char* ProductName = "Vantiro";
inline constexpr const char* ServiceName = ProductName;

// The certificate's common name and DNS name, and the health answer's "service".
inline constexpr const char* CertificateName = "ludrane";

}  // namespace vantiro
