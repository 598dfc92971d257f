/*
 * Serves the Desktop's files over HTTP: a listing, uploads, downloads and the progress of the
 * current transfer. An upload is checked from its head alone, then an UploadSink claims the
 * partial path, creates the file, takes the body piece by piece and moves the result over the
 * final name. A download is opened first and then read by a DownloadSource while the transport
 * sends it. Both directions report to the one shared TransferState, so the record shows the
 * transfer that wrote to it last. UploadClaims keeps two uploads, and the cleanup of leftovers,
 * from touching the same partial file.
 */
#include "api/files_api.hpp"

#include <optional>

#include "api/answers.hpp"
#include "api/url.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
#include "host/desk_files.hpp"
#include "host/desktop.hpp"
#include "platform/files.hpp"

namespace vantiro {

namespace {

// Counts the files put in the answer; folders and partial files that are skipped do not use it up.
constexpr std::size_t MaxListed = 200;

// A new partial file at Path. Whatever is there already, a file an earlier
// run left or a link someone put there, is removed, never written through.
Result<host::OutFile> createPartial(const std::string& Path) {
  // An error and an empty optional differ here: empty means the path is taken. Only that case
  // removes what is there and tries once more; a path taken again by then is reported as in use.
  auto F = host::OutFile::createNew(Path);
  if (F && !*F) {
    VT_TRY_STATUS(host::removeFile(Path));
    F = host::OutFile::createNew(Path);
  }
  if (!F) return fail(F.error());
  if (!*F) return fail("create " + Path + ": in use");
  return std::move(**F);
}

// Writes one upload to its partial file and moves that over the final name
// at the end; any other way out deletes the partial file.
class UploadSink : public BodySink {
 public:
  UploadSink(const FilesDeps& D, std::shared_ptr<UploadClaims> Claims, std::string Name, std::int64_t Declared)
      : D_(D), Claims_(std::move(Claims)), Name_(std::move(Name)), Declared_(Declared) {}

  ~UploadSink() override { discard(); }

  // Claims the path before creating the file, because createPartial removes whatever it finds
  // there and would otherwise delete the file of an upload still running.
  std::optional<HttpAnswer> open(HttpRequest&) override {
    std::string Dir = D_.DesktopDir();
    Final_ = platform::absJoin(Dir, Name_);
    std::string Partial = platform::absJoin(Dir, partialFileName(Name_));
    if (!Claims_->claim(Partial)) return errorAnswer(409, "upload in progress");
    auto F = createPartial(Partial);
    if (!F) {
      // Partial_ is still empty at this point, so the destructor would not give the claim back.
      Claims_->release(Partial);
      return errorAnswer(500, "create failed");
    }
    // Set only once this sink owns both claim and file. A sink refused with 409 keeps it empty,
    // and its destructor leaves the other upload alone.
    Partial_ = std::move(Partial);
    File_.emplace(std::move(*F));
    TransferProgress P;
    P.Active = true;
    P.Name = Name_;
    P.Direction = "upload";
    P.Total = Declared_;
    P.Started = D_.Transfers->now();
    D_.Transfers->setTransfer(std::move(P));
    return std::nullopt;
  }

  // A piece that would cross the limit is refused whole: with MaxBytes 100 and 95 written, a piece
  // of 6 bytes writes nothing and ends in 413, while one of 5 still fits.
  std::optional<HttpAnswer> piece(std::span<const char> Bytes) override {
    // The bytes past the limit are never written.
    if (Written_ + static_cast<std::int64_t>(Bytes.size()) > D_.MaxBytes) {
      discard();
      return errorAnswer(413, "file too large");
    }
    if (!File_->write(Bytes)) {
      discard();
      return errorAnswer(500, "write failed");
    }
    // Advanced after the write has succeeded, so the progress record and the size in the final
    // answer leave out a failed piece.
    Written_ += static_cast<std::int64_t>(Bytes.size());
    D_.Transfers->updateDone(Written_);
    return std::nullopt;
  }

  // The order matters: close, replace, then release the claim. Released earlier, the name could be
  // claimed by a second upload, which would remove this partial file before it was moved.
  HttpAnswer finish(BodyEnd How) override {
    if (How == BodyEnd::TooLarge) {
      discard();
      return errorAnswer(413, "file too large");
    }
    if (How == BodyEnd::Failed) {
      discard();
      return errorAnswer(400, "read failed");
    }
    // A failed close can mean the data never reached the disk.
    Status Closed = File_->close();
    File_.reset();
    if (!Closed) {
      discard();
      return errorAnswer(500, "write failed");
    }
    // One step: the old file stays until the new one takes its place.
    if (!host::replaceFile(Partial_, Final_)) {
      discard();
      return errorAnswer(500, "finalize failed");
    }
    Claims_->release(Partial_);
    // Turns the destructor's discard into a no-op. Otherwise it could delete the partial file of a
    // later upload to the same name and drop that upload's claim.
    Partial_.clear();
    return jsonAnswer(
        [&](JsonWriter& W) { W.beginObject().member("ok", true).member("path", Final_).member("size", Written_).endObject(); });
  }

 private:
  // May run more than once, since an empty Partial_ skips the removal. The file is let go before
  // it is deleted, and the claim is released last so that no new upload creates its file just
  // before the deletion.
  void discard() {
    File_.reset();
    if (!Partial_.empty()) {
      dropResult(host::removeFile(Partial_), "a partial file left over is cleaned up at start");
      Claims_->release(Partial_);
    }
    Partial_.clear();
  }

  FilesDeps D_;  // a copy: the seams are shared pointers and small functions
  std::shared_ptr<UploadClaims> Claims_;
  std::string Name_;
  std::int64_t Declared_;
  // A non-empty Partial_ means that this sink holds the claim and must remove the file.
  std::string Final_, Partial_;
  std::optional<host::OutFile> File_;
  std::int64_t Written_ = 0;
};

// Reads one download into the transport's buffer; the record is cleared when
// the answer ends, however it ends.
class DownloadSource : public AnswerSource {
 public:
  DownloadSource(host::InFile F, std::shared_ptr<TransferState> T) : File_(std::move(F)), T_(std::move(T)) {}
  ~DownloadSource() override { finished(false); }

  Result<std::size_t> read(std::span<char> Buf) override { return File_.read(Buf); }
  // Total is the count of bytes sent so far, not the file's size, which the record already has.
  void sent(std::uint64_t Total) override { T_->updateDone(static_cast<std::int64_t>(Total)); }
  // Reached from the transport and again from the destructor. Cleared_ lets only the first call
  // through, as a second could wipe the record of a transfer begun since.
  void finished(bool) override {
    if (Cleared_) return;
    Cleared_ = true;
    T_->clearTransfer();
  }

 private:
  host::InFile File_;
  std::shared_ptr<TransferState> T_;
  bool Cleared_ = false;
};

}  // namespace

// Claims are compared in lower case, so "A.txt.partial" and "a.txt.partial" exclude each other.
std::string UploadClaims::key(const std::string& Path) { return toLowerAscii(Path); }

bool UploadClaims::claim(const std::string& Path) {
  std::lock_guard<std::mutex> L(Mu_);
  return Paths_.insert(key(Path)).second;
}

// Nothing checks who made the claim, so only its holder may call this.
void UploadClaims::release(const std::string& Path) {
  std::lock_guard<std::mutex> L(Mu_);
  Paths_.erase(key(Path));
}

bool UploadClaims::held(const std::string& Path) const {
  std::lock_guard<std::mutex> L(Mu_);
  return Paths_.count(key(Path)) > 0;
}

// Fills in only what the caller left empty; the handlers call these members without testing them.
FilesApi::FilesApi(FilesDeps D) : D_(std::move(D)) {
  if (!D_.Transfers) D_.Transfers = newTransferState();
  if (!D_.DesktopDir) D_.DesktopDir = [] { return host::desktopDir(); };
  if (!D_.NameStorable) D_.NameStorable = [](std::string_view N) { return host::fileNameStorable(N); };
}

// The handlers capture this, so the object must outlive the routes. The upload is registered by
// its head because its body is streamed to a sink.
void FilesApi::registerRoutes(RouteTable& Routes) {
  Routes.add("GET", "/v1/files/list", [this](HttpRequest& R) { return handleFilesList(R); });
  Routes.addHead("POST", "/v1/files/upload", [this](const HttpRequest& H) { return handleFilesUpload(H); });
  Routes.add("GET", "/v1/files/download", [this](HttpRequest& R) { return handleFilesDownload(R); });
  Routes.add("GET", "/v1/files/progress", [this](HttpRequest& R) { return handleFilesProgress(R); });
}

// Gives "" both for a name that cannot be cleaned up and for one the system cannot store, so
// callers test for empty alone.
std::string FilesApi::usableName(std::string_view Raw) const {
  std::string N = safeFileName(Raw);
  return !N.empty() && D_.NameStorable(N) ? N : std::string();
}

HttpAnswer FilesApi::handleFilesList(HttpRequest&) {
  std::string Dir = D_.DesktopDir();
  auto Entries = host::listDirectory(Dir);
  if (!Entries) return errorAnswer(500, "desktop unavailable");
  return jsonAnswer([&](JsonWriter& W) {
    W.beginObject().key("files").beginArray();
    std::size_t Listed = 0;
    for (const auto& E : *Entries) {
      if (Listed >= MaxListed) break;
      // An unfinished upload is no file yet.
      if (E.IsDir || !E.Size || endsWith(E.Name, PartialSuffix)) continue;
      W.beginObject().member("name", E.Name).member("size", *E.Size).endObject();
      ++Listed;
    }
    W.endArray().member("path", Dir).endObject();
  });
}

Dispatch FilesApi::handleFilesUpload(const HttpRequest& Head) {
  std::string Name = usableName(queryValue(Head.Query, "name").value_or(""));
  // The header is also tried when the query had a name that proved unusable.
  if (Name.empty()) Name = usableName(Head.header("X-Filename"));
  if (Name.empty()) return Dispatch::answer(errorAnswer(400, "name required"));
  std::int64_t Declared = -1;
  std::string Length = Head.header("Content-Length");
  if (!Length.empty()) {
    auto N = parseInt(Length);
    // A length that does not parse or is negative gets the same 413 as one over the limit.
    if (!N || *N < 0 || *N > D_.MaxBytes) return Dispatch::answer(errorAnswer(413, "file too large"));
    Declared = *N;
  }
  // One byte over the limit is read so that a longer body shows as too large.
  return Dispatch::streamBody(std::make_shared<UploadSink>(D_, Claims_, std::move(Name), Declared),
                              static_cast<std::size_t>(D_.MaxBytes) + 1);
}

HttpAnswer FilesApi::handleFilesDownload(HttpRequest& R) {
  std::string Name = usableName(queryValue(R.Query, "name").value_or(""));
  if (Name.empty()) return errorAnswer(400, "name required");
  std::string Path = platform::absJoin(D_.DesktopDir(), Name);
  auto Info = host::pathInfo(Path);
  // The kind is checked before opening, so folders and links get 404.
  if (!Info || Info->Kind != host::PathKind::File) return errorAnswer(404, "not found");
  if (Info->Size > D_.MaxBytes) return errorAnswer(413, "file too large");
  auto F = host::InFile::open(Path);
  if (!F) return errorAnswer(500, "open failed");
  TransferProgress P;
  P.Active = true;
  P.Name = Name;
  P.Direction = "download";
  P.Total = Info->Size;
  P.Started = D_.Transfers->now();
  // Set after the open has succeeded, so a refused download leaves the record of another transfer
  // as it was.
  D_.Transfers->setTransfer(std::move(P));

  HttpAnswer A;
  // Name can stand between quotes as it is, since safeFileName has turned quotes, backslashes and
  // control characters into '_'.
  A.Headers = {{"Content-Type", "application/octet-stream"},
               {"Content-Disposition", "attachment; filename=\"" + Name + "\""},
               {"Content-Length", std::to_string(Info->Size)}};
  A.Source = std::make_shared<DownloadSource>(std::move(*F), D_.Transfers);
  return A;
}

void FilesApi::removeLeftoverPartials() {
  std::string Dir = D_.DesktopDir();
  auto Entries = host::listDirectory(Dir);
  if (!Entries) return;
  int Removed = 0;
  for (const auto& E : *Entries) {
    if (E.IsDir || !endsWith(E.Name, PartialSuffix)) continue;
    std::string Path = platform::absJoin(Dir, E.Name);
    // A path claimed by a running upload is kept, and only removals that succeed are counted for
    // the log.
    if (!Claims_->held(Path) && host::removeFile(Path)) ++Removed;
  }
  if (Removed > 0) logLine("files: removed " + std::to_string(Removed) + " unfinished upload(s) of an earlier run");
}

HttpAnswer FilesApi::handleFilesProgress(HttpRequest&) {
  return jsonTextAnswer(transferProgressJson(D_.Transfers->currentTransfer()));
}

}  // namespace vantiro
