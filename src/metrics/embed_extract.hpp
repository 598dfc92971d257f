// The sensor payload the agent carries inside itself and its extraction into
// the folder "lhm" beside the executable.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantiro {

struct PayloadFile {
  std::string_view Name;  // base name
  std::string_view Bytes;
  bool Program = false;  // written executable (0755), so the helper can be started
};

// The files built into this executable (the sensor helper), sorted by name.
// Defined in a source generated at build time.
std::span<const PayloadFile> embeddedPayload();

// Writes each file whose target in Folder is missing, a directory or empty;
// an existing non-empty file is left alone, whatever it holds. Creates Folder
// (and its parents, 0755) first; files are written 0644, programs 0755,
// through a temporary file, so a failed write leaves no torn file that would
// then count as present. Logs "embed
// extract: wrote <path>" per file written, and per failure "embed extract:
// mkdir: …" (then stops) or "embed extract: write <name>: …" (then goes on).
void extractPayload(const std::string& Folder, std::span<const PayloadFile> Files);

// The one folder of the sensor payload: the executable's folder (else the
// current folder) joined with "lhm". Extraction writes there and the agent
// looks for the helper there, in every run mode.
std::string payloadFolder();

// extractPayload(payloadFolder(), embeddedPayload()). Takes no lock; two
// concurrent calls only write the same missing files.
void ensureEmbeddedPayload();

}  // namespace vantiro
