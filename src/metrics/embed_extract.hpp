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
};

// The files built into this executable (the sensor helper), sorted by name.
// Defined in a source generated at build time.
std::span<const PayloadFile> embeddedPayload();

// Writes each file whose target in Folder is missing, a directory or empty;
// an existing non-empty file is left alone, whatever it holds. Creates Folder
// (and its parents, 0755) first; files are written 0644. Logs "embed
// extract: wrote <path>" per file written, and per failure "embed extract:
// mkdir: …" (then stops) or "embed extract: write <name>: …" (then goes on).
void extractPayload(const std::string& Folder, std::span<const PayloadFile> Files);

// The executable's folder (else the current folder) joined with "lhm".
std::string payloadFolderBesideExecutable();

// extractPayload(payloadFolderBesideExecutable(), embeddedPayload()). Takes no
// lock; two concurrent calls only write the same missing files.
void ensureEmbeddedPayload();

}  // namespace vantiro
