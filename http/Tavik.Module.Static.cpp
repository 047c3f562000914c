// Static-file module: path containment, files, index files, redirects and media types.
#include "http/Tavik.Module.Static.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "http/Tavik.HttpServer.Context.h"
#include "http/Tavik.MediaTypes.h"
#include "platform/Sys.Text.h"

namespace Tavik {

namespace {

namespace fs = std::filesystem;

// True when every component of Root starts Path, compared component by component, so
// that "/srv/www" does not contain "/srv/www2".
bool StartsWithComponents(const fs::path& Path, const fs::path& Root) {
  auto R = Root.begin();
  auto P = Path.begin();
  for (; R != Root.end(); ++R, ++P) {
    if (R->empty() && std::next(R) == Root.end()) return true;  // trailing separator of Root
    if (P == Path.end() || *P != *R) return false;
  }
  return true;
}

// A segment that would change the path's structure once joined: an encoded "/" or NUL.
bool IsUnsafeSegment(std::string_view Segment) {
  return Segment.find('/') != std::string_view::npos || Segment.find('\0') != std::string_view::npos;
}

// Files up to this size are copied into the answer, which then leaves with its headers in
// one send; from the descriptor it would take a send for the headers and one for the file.
constexpr std::int64_t SmallFileBytes = 16 * 1024;

// Cleared when the kernel has no openat2 (before Linux 5.6): names are resolved instead.
std::atomic<bool> CanOpenBeneath{true};

// Opens Name (relative, not empty) beneath the folder Root: ".." and links may not lead
// out of it. Not blocking on a pipe. -1 with errno set when refused or missing.
int OpenBeneath(int Root, const char* Name) noexcept {
  open_how How{};
  How.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long Handle;
  do {
    Handle = ::syscall(SYS_openat2, Root, Name, &How, sizeof How);
  } while (Handle < 0 && errno == EINTR);
  return static_cast<int>(Handle);
}

// The status of an open descriptor. glibc's fstat asks fstatat about an empty name, which
// the kernel copies in and looks up on every call; the descriptor-only call skips that.
int StatDescriptor(int Handle, struct stat& Status) noexcept {
#if defined(__x86_64__) && defined(SYS_fstat)
  return static_cast<int>(::syscall(SYS_fstat, Handle, &Status));  // the kernel's layout is glibc's here
#else
  return ::fstat(Handle, &Status);
#endif
}

}  // namespace

// A file a request opened beneath the root, lent to the hooks while it lives: the
// default hooks answer from its status and serve its descriptor instead of opening the
// name again. One thread's records form a stack (a folder, then its index file).
class TStaticModule::TOpenedFile {
 public:
  TOpenedFile() = default;
  TOpenedFile(const TOpenedFile&) = delete;
  TOpenedFile& operator=(const TOpenedFile&) = delete;
  ~TOpenedFile() {
    if (FHandle >= 0) ::close(FHandle);
    if (FModule != nullptr) Top() = FBelow;
  }

  // Takes Handle; Name (borrowed for the record's life) is what the hooks are asked about.
  void Lend(const TStaticModule* Module, std::string_view Name, int Handle, const struct stat& Status) noexcept {
    FModule = Module;
    FName = Name;
    FHandle = Handle;
    FStatus = Status;
    FBelow = Top();
    Top() = this;
  }
  // The open file Module's hooks are asked about as Name on this thread, if any.
  [[nodiscard]] static TOpenedFile* Find(const TStaticModule* Module, std::string_view Name) noexcept {
    for (TOpenedFile* File = Top(); File != nullptr; File = File->FBelow)
      if (File->FModule == Module && File->FName == Name && File->FHandle >= 0) return File;
    return nullptr;
  }
  [[nodiscard]] bool IsFile() const noexcept { return S_ISREG(FStatus.st_mode); }
  [[nodiscard]] bool IsDir() const noexcept { return S_ISDIR(FStatus.st_mode); }
  [[nodiscard]] int Handle() const noexcept { return FHandle; }
  [[nodiscard]] std::int64_t Size() const noexcept { return static_cast<std::int64_t>(FStatus.st_size); }
  // Hands the descriptor over; the record then answers no more.
  [[nodiscard]] int Take() noexcept { return std::exchange(FHandle, -1); }

 private:
  static TOpenedFile*& Top() noexcept {
    static thread_local TOpenedFile* Value = nullptr;
    return Value;
  }

  const TStaticModule* FModule = nullptr;  // null until lent
  std::string_view FName;
  int FHandle = -1;
  struct stat FStatus {};
  TOpenedFile* FBelow = nullptr;
};

TStaticModule::TStaticModule(std::string_view BaseUri) : THttpServerModule(BaseUri) {
  FContentTypes.reserve(ApplicationMediaTypes().size() + OtherMediaTypes().size());
  AddApplicationContentTypes();
  for (const auto& Entry : OtherMediaTypes()) AddContentType(Entry.Extension, Entry.MediaType);
}

TStaticModule::TStaticModule(std::string_view BaseUri, std::string RootDir) : TStaticModule(BaseUri) {
  SetRootDir(std::move(RootDir));
}

TStaticModule::~TStaticModule() {
  if (FRootHandle >= 0) ::close(FRootHandle);
}

void TStaticModule::SetRootDir(std::string Value) {
  // Kept absolute, so that the full names built from it (index files) combine unchanged.
  FRootDir = Value.empty() ? std::string() : fs::absolute(Value).lexically_normal().string();
  if (FRootHandle >= 0) ::close(FRootHandle);
  FRootHandle = FRootDir.empty() ? -1 : ::open(FRootDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::error_code Error;
  FRealRoot = FRootHandle >= 0 ? fs::canonical(FRootDir, Error).string() : std::string();
  if (Error) FRealRoot.clear();
}

void TStaticModule::AddApplicationContentTypes() {
  for (const auto& Entry : ApplicationMediaTypes()) AddContentType(Entry.Extension, Entry.MediaType);
}

void TStaticModule::AddContentType(std::string_view Extension, std::string_view MediaType) {
  FContentTypes.insert_or_assign(std::string(Extension), std::string(MediaType));
}

std::string TStaticModule::FullFileName(std::string_view FileName) const {
  return (fs::path(FRootDir) / fs::path(FileName)).string();
}

std::unique_ptr<Sys::TStream> TStaticModule::CreateFileStream(std::string_view FileName) {
  if (TOpenedFile* Opened = TOpenedFile::Find(this, FileName); Opened != nullptr && Opened->IsFile())
    return std::make_unique<Sys::TFileStream>(Opened->Take(), std::string(FileName));
  return std::make_unique<Sys::TFileStream>(FullFileName(FileName), Sys::TFileMode::fmOpenRead);
}

bool TStaticModule::IsValidFile(std::string_view FileName) {
  if (const TOpenedFile* Opened = TOpenedFile::Find(this, FileName)) return Opened->IsFile();
  std::error_code Error;
  return fs::is_regular_file(FullFileName(FileName), Error);
}

bool TStaticModule::IsValidDir(std::string_view FileName) {
  if (const TOpenedFile* Opened = TOpenedFile::Find(this, FileName)) return Opened->IsDir();
  std::error_code Error;
  return fs::is_directory(FullFileName(FileName), Error);
}

void TStaticModule::NotProcessed(THttpServerContext& Context) {
  Context.Response().SetStatusCode(404);
  Context.Response().Close();
}

std::string TStaticModule::FindContentType(std::string_view FileName) const {
  const std::size_t Slash = FileName.find_last_of('/');
  const std::size_t Dot = FileName.find_last_of('.');
  if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash))
    return "application/octet-stream";
  const auto Found = FContentTypes.find(Sys::LowerCase(FileName.substr(Dot)));
  return Found == FContentTypes.end() ? std::string("application/octet-stream") : Found->second;
}

void TStaticModule::DefineContentType(THttpServerContext& Context, std::string_view FileName) const {
  THttpServerResponse& Response = Context.Response();
  if (!Response.Headers().Exists("content-type")) Response.SetContentType(FindContentType(FileName));
}

bool TStaticModule::IsInsideRoot(std::string_view FileName) const {
  if (FRootDir.empty()) return false;  // never the working directory
  std::error_code Error;
  const fs::path Root(FRootDir);  // absolute and normal
  const fs::path Full = fs::absolute(FullFileName(FileName), Error).lexically_normal();
  if (Error || !StartsWithComponents(Full, Root)) return false;
  if (!fs::exists(Full, Error)) return true;  // nothing on disk to follow; hooks decide
  // Links may lead elsewhere: compare the resolved names as well.
  const fs::path RealRoot = !FRealRoot.empty() ? fs::path(FRealRoot) : fs::canonical(Root, Error);
  if (Error) return false;
  const fs::path RealFull = fs::canonical(Full, Error);
  return !Error && StartsWithComponents(RealFull, RealRoot);
}

bool TStaticModule::OpenInsideRoot(const std::string& RelativeName, std::string_view HookName,
                                   TOpenedFile& File) const {
  if (FRootHandle >= 0 && CanOpenBeneath.load(std::memory_order_relaxed)) {
    const int Handle = OpenBeneath(FRootHandle, RelativeName.empty() ? "." : RelativeName.c_str());
    if (Handle >= 0) {
      struct stat Status {};
      if (StatDescriptor(Handle, Status) == 0) {
        File.Lend(this, HookName, Handle, Status);
        return true;  // the kernel kept every step inside the root
      }
      ::close(Handle);
    } else if (errno == ENOSYS) {
      CanOpenBeneath.store(false, std::memory_order_relaxed);
    }
  }
  // Missing, refused (a link, maybe one that stays inside) or not checkable: by the names.
  return IsInsideRoot(RelativeName);
}

void TStaticModule::ProcessRequest(THttpServerContext& Context) {
  THttpServerRequest& Request = Context.Request();
  THttpServerResponse& Response = Context.Response();
  const THttpMethod Method = Request.MethodType();
  if (Method != THttpMethod::Get && Method != THttpMethod::Head) {
    Response.SetStatusCode(405);
    Response.Headers().SetValue("allow", "GET, HEAD");
    Response.Close();
    return;
  }

  const std::vector<std::string> Segments = GetRelativeSegments(Request.Uri());
  if (std::any_of(Segments.begin(), Segments.end(), IsUnsafeSegment)) return NotProcessed(Context);
  std::string Path;
  for (const std::string& Segment : Segments) {
    if (!Path.empty()) Path += '/';
    Path += Segment;
  }
  TOpenedFile Opened;  // lent to the hooks below
  if (!OpenInsideRoot(Path, Path, Opened)) return NotProcessed(Context);

  if (IsValidFile(Path)) return ProcessFile(Context, Path);
  if (IsValidDir(Path)) {
    const TUri& Uri = Request.Uri();
    if (!Uri.OriginalPath().ends_with('/')) {
      // Insert the slash after the path, in front of any query or fragment.
      const std::string& Text = Uri.OriginalUri();
      const std::size_t Tail = Uri.OriginalQuery().size() + Uri.OriginalFragment().size();
      std::string Location = Text.substr(0, Text.size() - Tail) + "/" + Text.substr(Text.size() - Tail);
      Response.SetStatusCode(301);
      Response.Headers().SetValue("location", Location);
      Response.Close();
      return;
    }
    if (ProcessIndex(Context, Path)) return;
  }
  NotProcessed(Context);
}

void TStaticModule::ProcessFile(THttpServerContext& Context, std::string_view FileName) {
  THttpServerResponse& Response = Context.Response();
  Response.SetStatusCode(200);
  DefineContentType(Context, FileName);
  // The size the file had when it was opened beneath the root, while the stream is still
  // that descriptor: no second look at it.
  const TOpenedFile* Opened = TOpenedFile::Find(this, FileName);
  const int OpenedHandle = Opened != nullptr && Opened->IsFile() ? Opened->Handle() : -1;
  const std::int64_t OpenedSize = Opened != nullptr ? Opened->Size() : -1;
  std::unique_ptr<Sys::TStream> File = CreateFileStream(FileName);
  auto* Disk = dynamic_cast<Sys::TFileStream*>(File.get());
  const std::int64_t Size =
      OpenedHandle >= 0 && Disk != nullptr && Disk->Handle() == OpenedHandle ? OpenedSize : File->Size();
  Response.SetContentLength(Size);
  if (Context.Request().MethodType() == THttpMethod::Head) {
    File.reset();
    Response.Close();
    return;
  }
  // A larger file on disk goes from its descriptor where the host can do so: no copy of it
  // in memory, whatever its size.
  if (Size > SmallFileBytes && Disk != nullptr && Response.TrySendFile(*Disk, Size)) return;
  // Otherwise exactly the announced length from the fresh stream's start: a file that grew
  // since does not break the framing, one that shrank fails the answer.
  if (Size > 0) Response.Content().CopyFrom(*File, Size);
}

bool TStaticModule::ProcessIndex(THttpServerContext& Context, std::string_view FileName) {
  const fs::path Folder = FullFileName(FileName);
  const bool Relative = !fs::path(FileName).is_absolute();
  for (const std::string& Index : FIndexFiles) {
    const std::string Candidate = (Folder / Index).string();
    TOpenedFile Opened;  // lent to the hooks below
    const bool Inside =
        Relative ? OpenInsideRoot((fs::path(FileName) / Index).string(), Candidate, Opened) : IsInsideRoot(Candidate);
    if (Inside && IsValidFile(Candidate)) {
      ProcessFile(Context, Candidate);
      return true;
    }
  }
  return false;
}

}  // namespace Tavik
