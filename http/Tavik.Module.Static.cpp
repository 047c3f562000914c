// Static-file module: path containment, files, index files, redirects and media types.
#include "http/Tavik.Module.Static.h"

#include <algorithm>
#include <system_error>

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

}  // namespace

TStaticModule::TStaticModule(std::string_view BaseUri) : THttpServerModule(BaseUri) {
  FContentTypes.reserve(ApplicationMediaTypes().size() + OtherMediaTypes().size());
  AddApplicationContentTypes();
  for (const auto& Entry : OtherMediaTypes()) AddContentType(Entry.Extension, Entry.MediaType);
}

TStaticModule::TStaticModule(std::string_view BaseUri, std::string RootDir) : TStaticModule(BaseUri) {
  SetRootDir(std::move(RootDir));
}

void TStaticModule::SetRootDir(std::string Value) {
  // Kept absolute, so that the full names built from it (index files) combine unchanged.
  FRootDir = Value.empty() ? std::string() : fs::absolute(Value).lexically_normal().string();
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
  return std::make_unique<Sys::TFileStream>(FullFileName(FileName), Sys::TFileMode::fmOpenRead);
}

bool TStaticModule::IsValidFile(std::string_view FileName) {
  std::error_code Error;
  return fs::is_regular_file(FullFileName(FileName), Error);
}

bool TStaticModule::IsValidDir(std::string_view FileName) {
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
  const fs::path Root = fs::absolute(FRootDir, Error).lexically_normal();
  if (Error) return false;
  const fs::path Full = fs::absolute(FullFileName(FileName), Error).lexically_normal();
  if (Error || !StartsWithComponents(Full, Root)) return false;
  if (!fs::exists(Full, Error)) return true;  // nothing on disk to follow; hooks decide
  // Links may lead elsewhere: compare the resolved names as well.
  const fs::path RealRoot = fs::canonical(Root, Error);
  if (Error) return false;
  const fs::path RealFull = fs::canonical(Full, Error);
  return !Error && StartsWithComponents(RealFull, RealRoot);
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
  if (!IsInsideRoot(Path)) return NotProcessed(Context);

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
  std::unique_ptr<Sys::TStream> File = CreateFileStream(FileName);
  Response.SetContentLength(File->Size());
  if (Context.Request().MethodType() == THttpMethod::Head) {
    File.reset();
    Response.Close();
    return;
  }
  Response.Content().CopyFrom(*File, 0);
}

bool TStaticModule::ProcessIndex(THttpServerContext& Context, std::string_view FileName) {
  const fs::path Folder = FullFileName(FileName);
  for (const std::string& Index : FIndexFiles) {
    const std::string Candidate = (Folder / Index).string();
    if (IsInsideRoot(Candidate) && IsValidFile(Candidate)) {
      ProcessFile(Context, Candidate);
      return true;
    }
  }
  return false;
}

}  // namespace Tavik
