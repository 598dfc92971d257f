// The Desktop file transfer endpoints: list, upload, download, progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// Files are streamed through the transport's one buffer per transfer; an
// upload is written beside its final name as "<name>.partial" and takes that
// name in one step once the whole body is in, replacing an older file.
class FilesApi : public ApiSubsystem {
 public:
  explicit FilesApi(FilesDeps D);
  void registerRoutes(RouteTable& Routes) override;

  HttpAnswer handleFilesList(HttpRequest& R);
  // On the I/O thread: the name and declared length are checked here, the
  // disk is touched only on the worker pool.
  Dispatch handleFilesUpload(const HttpRequest& Head);
  HttpAnswer handleFilesDownload(HttpRequest& R);
  HttpAnswer handleFilesProgress(HttpRequest& R);

 private:
  std::string usableName(std::string_view Raw) const;

  FilesDeps D_;
};

}  // namespace vantiro
