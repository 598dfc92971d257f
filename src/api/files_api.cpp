#include "api/files_api.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "api/answers.hpp"
#include "api/url.hpp"
#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
#include "host/desk_files.hpp"
#include "host/desktop.hpp"
#include "platform/files.hpp"

namespace vantiro {

namespace {

constexpr std::size_t MaxListed = 200;
// Partial names an upload tries before it gives up ("create failed").
constexpr int PartialAttempts = 8;

enum class Created { Yes, Taken, Failed };

// A new partial file at Path, never through a link. Something there already
// is removed only when it is a partial file an earlier run of ours left.
Created createPartial(UploadClaims& Claims, const std::string& Path, std::optional<host::OutFile>& Out) {
  auto F = host::OutFile::createNew(Path);
  if (F && !*F) {
    if (!Claims.leftover(Path)) return Created::Taken;
    if (!host::removeFile(Path)) return Created::Failed;
    F = host::OutFile::createNew(Path);
  }
  if (!F || !*F) return Created::Failed;
  Out.emplace(std::move(**F));
  return Created::Yes;
}

// Writes one upload to its partial file and moves that over the final name
// at the end; any other way out deletes the partial file.
class UploadSink : public BodySink {
 public:
  UploadSink(const FilesDeps& D, std::shared_ptr<UploadClaims> Claims, std::string Name, std::int64_t Declared)
      : D_(D), Claims_(std::move(Claims)), Name_(std::move(Name)), Declared_(Declared) {}

  ~UploadSink() override { discard(); }

  std::optional<HttpAnswer> open(HttpRequest&) override {
    std::string Dir = D_.DesktopDir();
    Final_ = platform::absJoin(Dir, Name_);
    for (int Attempt = 0; !File_; ++Attempt) {
      if (Attempt == PartialAttempts) return errorAnswer(500, "create failed");
      std::string Partial = platform::absJoin(Dir, partialFileName(Name_, Attempt));
      if (!Claims_->claim(Final_, Partial)) return errorAnswer(409, "upload in progress");
      Created C = createPartial(*Claims_, Partial, File_);
      if (C == Created::Yes) {
        Partial_ = std::move(Partial);
        break;
      }
      Claims_->release(Final_, true);
      if (C == Created::Failed) return errorAnswer(500, "create failed");
    }
    TransferProgress P;
    P.Active = true;
    P.Name = Name_;
    P.Direction = "upload";
    P.Total = Declared_;
    P.Started = D_.Transfers->now();
    D_.Transfers->setTransfer(std::move(P));
    return std::nullopt;
  }

  std::optional<HttpAnswer> piece(std::span<const char> Bytes) override {
    // The bytes past the limit are never written.
    if (Written_ + static_cast<std::int64_t>(Bytes.size()) > D_.MaxBytes) {
      discard();
      return errorAnswer(413, "file too large");
    }
    if (!D_.WritePiece(*File_, Bytes)) {
      discard();
      return errorAnswer(500, "write failed");
    }
    Written_ += static_cast<std::int64_t>(Bytes.size());
    D_.Transfers->updateDone(Written_);
    return std::nullopt;
  }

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
    if (!Closed) {
      discard();
      return errorAnswer(500, "write failed");
    }
    // One step: the old file stays until the new one takes its place.
    if (!host::replaceFile(Partial_, Final_)) {
      discard();
      return errorAnswer(500, "finalize failed");
    }
    File_.reset();
    Claims_->release(Final_, true);
    Partial_.clear();
    return jsonAnswer(
        [&](JsonWriter& W) { W.beginObject().member("ok", true).member("path", Final_).member("size", Written_).endObject(); });
  }

 private:
  // Removed where it was made: a Desktop moved aside meanwhile keeps no
  // partial file either.
  void discard() {
    bool Removed = !File_ || File_->remove().has_value();
    File_.reset();
    if (!Partial_.empty()) {
      // One that cannot be removed now stays in the journal for the next start.
      Claims_->release(Final_, Removed);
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

UploadClaims::UploadClaims(std::string JournalPath) : JournalPath_(std::move(JournalPath)) {}

// Claims are compared in lower case, so "A.txt.partial" and "a.txt.partial" exclude each other.
std::string UploadClaims::key(const std::string& Path) { return toLowerAscii(Path); }

bool UploadClaims::claim(const std::string& Final, const std::string& Partial) {
  std::lock_guard<std::mutex> L(Mu_);
  const std::string F = key(Final), P = key(Partial);
  for (const Upload& U : Running_) {
    const std::string UF = key(U.Final), UP = key(U.Partial);
    if (F == UF || F == UP || P == UF || P == UP) return false;
  }
  loadLocked();
  Running_.push_back({Final, Partial});
  saveLocked();
  return true;
}

void UploadClaims::release(const std::string& Final, bool PartialGone) {
  std::lock_guard<std::mutex> L(Mu_);
  for (auto It = Running_.begin(); It != Running_.end(); ++It) {
    if (It->Final != Final) continue;
    if (!PartialGone) Leftovers_.insert(It->Partial);
    Running_.erase(It);
    saveLocked();
    return;
  }
}

bool UploadClaims::leftover(const std::string& Path) {
  std::lock_guard<std::mutex> L(Mu_);
  loadLocked();
  return Leftovers_.count(Path) > 0;
}

int UploadClaims::removeLeftovers() {
  std::lock_guard<std::mutex> L(Mu_);
  loadLocked();
  if (Leftovers_.empty()) return 0;
  int Removed = 0;
  for (auto It = Leftovers_.begin(); It != Leftovers_.end();) {
    auto Info = host::pathInfo(*It);
    // A folder of that name is no file of ours; a path gone needs nothing.
    bool Done = Info && (Info->Kind == host::PathKind::Missing || Info->Kind == host::PathKind::Directory);
    if (!Done && Info && host::removeFile(*It)) {
      Done = true;
      ++Removed;
    }
    It = Done ? Leftovers_.erase(It) : std::next(It);
  }
  saveLocked();
  return Removed;
}

void UploadClaims::loadLocked() {
  if (Loaded_ || JournalPath_.empty()) return;
  Loaded_ = true;
  platform::removeStaleTemporaries(JournalPath_, platform::StaleTemporaryAge);
  auto Text = platform::readFileIfExists(JournalPath_);
  if (!Text) {
    logLine("files: journal: " + Text.error().Message);
    return;
  }
  if (!*Text) return;
  auto J = nlohmann::json::parse(**Text, nullptr, false);
  const auto* Paths = J.is_object() && J.contains("partials") ? &J["partials"] : nullptr;
  if (!Paths || !Paths->is_array()) {
    logLine("files: journal: " + JournalPath_ + " does not parse");
    return;
  }
  for (const auto& P : *Paths)
    if (P.is_string()) Leftovers_.insert(P.get<std::string>());
}

void UploadClaims::saveLocked() {
  if (JournalPath_.empty()) return;
  std::string Out;
  JsonWriter W(Out);
  W.beginObject().key("partials").beginArray();
  for (const std::string& P : Leftovers_) W.value(P);
  for (const Upload& U : Running_) W.value(U.Partial);
  W.endArray().endObject();
  Out += '\n';
  if (Status S = platform::writeFileAtomic(JournalPath_, Out, 0600); !S) logLine("files: journal: " + S.error().Message);
}

FilesApi::FilesApi(FilesDeps D) : D_(std::move(D)), Claims_(std::make_shared<UploadClaims>(D_.JournalPath)) {
  if (!D_.Transfers) D_.Transfers = newTransferState();
  if (!D_.DesktopDir) D_.DesktopDir = [] { return host::desktopDir(); };
  if (!D_.NameStorable) D_.NameStorable = [](std::string_view N) { return host::fileNameStorable(N); };
  if (!D_.WritePiece) D_.WritePiece = [](host::OutFile& F, std::span<const char> B) { return F.write(B); };
}

// The handlers capture this, so the object must outlive the routes. The upload is registered by
// its head because its body is streamed to a sink.
void FilesApi::registerRoutes(RouteTable& Routes) {
  Routes.add("GET", "/v1/files/list", [this](HttpRequest& R) { return handleFilesList(R); });
  Routes.addHead("POST", "/v1/files/upload", [this](const HttpRequest& H) { return handleFilesUpload(H); });
  Routes.add("GET", "/v1/files/download", [this](HttpRequest& R) { return handleFilesDownload(R); });
  Routes.add("GET", "/v1/files/progress", [this](HttpRequest& R) { return handleFilesProgress(R); });
}

std::string FilesApi::usableName(std::string_view Raw, NameUse Use) const {
  std::string N = Use == NameUse::Write ? safeFileName(Raw) : desktopEntryName(Raw);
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
      if (E.IsDir || !E.Size) continue;
      W.beginObject().member("name", E.Name).member("size", *E.Size).endObject();
      ++Listed;
    }
    W.endArray().member("path", Dir).endObject();
  });
}

Dispatch FilesApi::handleFilesUpload(const HttpRequest& Head) {
  std::string Name = usableName(queryValue(Head.Query, "name").value_or(""), NameUse::Write);
  if (Name.empty()) Name = usableName(Head.header("X-Filename"), NameUse::Write);
  if (Name.empty()) return Dispatch::answer(errorAnswer(400, "name required"));
  std::int64_t Declared = -1;
  std::string Length = Head.header("Content-Length");
  if (!Length.empty()) {
    auto N = parseInt(Length);
    if (!N || *N < 0 || *N > D_.MaxBytes) return Dispatch::answer(errorAnswer(413, "file too large"));
    Declared = *N;
  }
  // One byte over the limit is read so that a longer body shows as too large.
  return Dispatch::streamBody(std::make_shared<UploadSink>(D_, Claims_, std::move(Name), Declared),
                              static_cast<std::size_t>(D_.MaxBytes) + 1);
}

HttpAnswer FilesApi::handleFilesDownload(HttpRequest& R) {
  // Found by the name as listed; named to the client by the name it may write.
  const std::string Asked = queryValue(R.Query, "name").value_or("");
  std::string Entry = usableName(Asked, NameUse::Read);
  if (Entry.empty()) return errorAnswer(400, "name required");
  const std::string Name = safeFileName(Asked);
  std::string Path = platform::absJoin(D_.DesktopDir(), Entry);
  auto Info = host::pathInfo(Path);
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
  D_.Transfers->setTransfer(std::move(P));

  HttpAnswer A;
  A.Headers = {{"Content-Type", "application/octet-stream"},
               {"Content-Disposition", "attachment; filename=\"" + Name + "\""},
               {"Content-Length", std::to_string(Info->Size)}};
  A.Source = std::make_shared<DownloadSource>(std::move(*F), D_.Transfers);
  return A;
}

void FilesApi::removeLeftoverPartials() {
  int Removed = Claims_->removeLeftovers();
  if (Removed > 0) logLine("files: removed " + std::to_string(Removed) + " unfinished upload(s) of an earlier run");
}

HttpAnswer FilesApi::handleFilesProgress(HttpRequest&) {
  return jsonTextAnswer(transferProgressJson(D_.Transfers->currentTransfer()));
}

}  // namespace vantiro
