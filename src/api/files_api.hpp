// The Desktop file transfer endpoints: list, upload, download, progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/file_transfer.hpp"
#include "api/http_types.hpp"
#include "api/routes.hpp"
#include "base/result.hpp"

namespace vantiro {

namespace host {
class OutFile;
}

struct FilesDeps {
  // The one transfer record; the tray reads the same one for its tooltip.
  std::shared_ptr<TransferState> Transfers = newTransferState();
  // Worked out afresh on every request.
  std::function<std::string()> DesktopDir;  // default: host::desktopDir
  // False for names the OS cannot store as a file (Windows device names,
  // names too long for the file system).
  std::function<bool(std::string_view)> NameStorable;  // default: host::fileNameStorable
  std::int64_t MaxBytes = MaxTransferBytes;  // largest file either way
  // Where the partial files this agent writes are recorded (PartialJournalName
  // beside config.json); "" records none, and then no start removes any.
  std::string JournalPath;
  // Writes one piece of an upload to its partial file (a full disk fails
  // here). Default: host::OutFile::write.
  std::function<Status(host::OutFile&, std::span<const char>)> WritePiece;
};

// The journal's file name, beside config.json.
inline constexpr const char* PartialJournalName = "partial-uploads.json";

// The uploads under way in this agent, and a journal on disk of the partial
// files they write, so that a later start removes exactly those that an agent
// stopped mid-upload (a crash, a power cut) left behind and never a user's
// own file that happens to end in ".partial". A small file of our own rather
// than a mark on each file (an xattr, an NTFS stream): it works on every file
// system a Desktop may lie on (FAT on a stick, tmpfs) and under Wine, which
// has no alternate streams. Thread-safe.
class UploadClaims {
 public:
  explicit UploadClaims(std::string JournalPath = {});

  // Reserves an upload's final and partial paths: false when an upload under
  // way holds either of them, as its final or as its partial path (letter
  // case aside: Windows names ignore it). The partial path is in the journal
  // before this returns; a journal that cannot be written is logged and the
  // upload goes on (its partial file would then only be left, never removed).
  bool claim(const std::string& Final, const std::string& Partial);
  // Ends the upload of Final. PartialGone: its partial file was moved or
  // removed; if not, the journal keeps it for the next start.
  void release(const std::string& Final, bool PartialGone);
  // Whether Path is a partial file an earlier run recorded and left.
  bool leftover(const std::string& Path);
  // Removes the partial files the journal names from earlier runs (a link is
  // removed, never followed; a folder is left); returns how many.
  int removeLeftovers();

 private:
  struct Upload {
    std::string Final, Partial;
  };
  static std::string key(const std::string& Path);
  void loadLocked();
  void saveLocked();

  const std::string JournalPath_;
  std::mutex Mu_;
  bool Loaded_ = false;
  std::vector<Upload> Running_;
  std::set<std::string> Leftovers_;  // paths as recorded
};

// Files are streamed through the transport's one buffer per transfer; an
// upload is written beside its final name as "<name>.partial"
// (partialFileName), created afresh and never through a link, and takes the
// final name in one step once the whole body is in, replacing an older file.
// A second upload to a name under way, or to the partial name of one, is
// refused (409) and the first goes on. Partial files are listed like any
// other file; one that is not this agent's own is never written or removed:
// the upload takes another partial name (partialFileName's attempts). Links
// on the Desktop are listed as themselves and never served.
class FilesApi : public ApiSubsystem {
 public:
  explicit FilesApi(FilesDeps D);
  void registerRoutes(RouteTable& Routes) override;

  // At the start of a run: removes the partial files an earlier run of this
  // agent recorded and left (UploadClaims::removeLeftovers).
  void removeLeftoverPartials();

  HttpAnswer handleFilesList(HttpRequest& R);
  // On the I/O thread: the name and declared length are checked here, the
  // disk is touched only on the worker pool.
  Dispatch handleFilesUpload(const HttpRequest& Head);
  HttpAnswer handleFilesDownload(HttpRequest& R);
  HttpAnswer handleFilesProgress(HttpRequest& R);

 private:
  // Raw as a Desktop file name (safeFileName to write one, desktopEntryName
  // to read one), or "" when it is unusable or cannot be stored here.
  enum class NameUse { Write, Read };
  std::string usableName(std::string_view Raw, NameUse Use) const;

  FilesDeps D_;
  std::shared_ptr<UploadClaims> Claims_;
};

}  // namespace vantiro
