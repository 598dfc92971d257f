// The Desktop file transfer endpoints: list, upload, download, progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "api/file_transfer.hpp"
#include "api/http_types.hpp"
#include "api/routes.hpp"

namespace vantiro {

struct FilesDeps {
  // The one transfer record; the tray reads the same one for its tooltip.
  std::shared_ptr<TransferState> Transfers = newTransferState();
  // Worked out afresh on every request.
  std::function<std::string()> DesktopDir;  // default: host::desktopDir
  // False for names the OS cannot store as a file (Windows device names).
  std::function<bool(std::string_view)> NameStorable;  // default: host::fileNameStorable
  std::int64_t MaxBytes = MaxTransferBytes;  // largest file either way
};

// The partial files of the uploads under way in this agent. Thread-safe.
class UploadClaims {
 public:
  // False when an upload holds Path already (letter case aside: Windows
  // names ignore it).
  bool claim(const std::string& Path);
  void release(const std::string& Path);
  bool held(const std::string& Path) const;

 private:
  static std::string key(const std::string& Path);
  mutable std::mutex Mu_;
  std::set<std::string> Paths_;
};

// Files are streamed through the transport's one buffer per transfer; an
// upload is written beside its final name as "<name>.partial"
// (partialFileName), created afresh and never through a link, and takes the
// final name in one step once the whole body is in, replacing an older file.
// A second upload to a name under way is refused (409) and the first goes
// on. Links on the Desktop are listed as themselves and never served.
class FilesApi : public ApiSubsystem {
 public:
  explicit FilesApi(FilesDeps D);
  void registerRoutes(RouteTable& Routes) override;

  // At the start of a run: removes the ".partial" files an earlier run left
  // on the Desktop (a link is removed, never followed); uploads under way
  // keep theirs.
  void removeLeftoverPartials();

  HttpAnswer handleFilesList(HttpRequest& R);
  // On the I/O thread: the name and declared length are checked here, the
  // disk is touched only on the worker pool.
  Dispatch handleFilesUpload(const HttpRequest& Head);
  HttpAnswer handleFilesDownload(HttpRequest& R);
  HttpAnswer handleFilesProgress(HttpRequest& R);

 private:
  std::string usableName(std::string_view Raw) const;

  FilesDeps D_;
  std::shared_ptr<UploadClaims> Claims_ = std::make_shared<UploadClaims>();
};

}  // namespace vantiro
