// Static-file module: serves the files below a root folder under the module's base URI,
// with a media type chosen by extension, index files for folders and a redirect for
// folder URLs without their trailing slash. GET and HEAD only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/Tavik.HttpServer.Module.h"
#include "platform/Sys.Streams.h"

namespace Tavik {

// Shared by concurrent requests: RootDir and IndexFiles are set before serving, then
// only read. Derived modules may serve from elsewhere by overriding the four hooks.
//
// The root is opened once; a request opens its file relative to it, the kernel refusing
// any way out of the root (a "..", a link), so the common request costs one open. What
// the kernel refuses, or cannot check, is decided by resolving the names (links that stay
// inside the root are served). Owns the root's descriptor.
class TStaticModule : public THttpServerModule {
 public:
  explicit TStaticModule(std::string_view BaseUri);
  TStaticModule(std::string_view BaseUri, std::string RootDir);
  TStaticModule(const TStaticModule&) = delete;
  TStaticModule& operator=(const TStaticModule&) = delete;
  ~TStaticModule() override;

  void ProcessRequest(THttpServerContext& Context) override;

  // An empty root serves nothing (every request is not processed); a relative one is made
  // absolute against the working directory when set.
  [[nodiscard]] const std::string& RootDir() const noexcept { return FRootDir; }
  void SetRootDir(std::string Value);
  [[nodiscard]] std::vector<std::string>& IndexFiles() noexcept { return FIndexFiles; }

  // The root combined with FileName; a rooted FileName replaces the root.
  [[nodiscard]] std::string FullFileName(std::string_view FileName) const;
  // "application/octet-stream" for unknown or missing extensions.
  [[nodiscard]] std::string FindContentType(std::string_view FileName) const;
  void DefineContentType(THttpServerContext& Context, std::string_view FileName) const;

 protected:
  // Opens the file read-only; the caller owns the stream.
  [[nodiscard]] virtual std::unique_ptr<Sys::TStream> CreateFileStream(std::string_view FileName);
  [[nodiscard]] virtual bool IsValidFile(std::string_view FileName);
  [[nodiscard]] virtual bool IsValidDir(std::string_view FileName);
  // 404 and close, unless a derived module answers misses otherwise.
  virtual void NotProcessed(THttpServerContext& Context);

  void ProcessFile(THttpServerContext& Context, std::string_view FileName);
  [[nodiscard]] bool ProcessIndex(THttpServerContext& Context, std::string_view FileName);
  void AddApplicationContentTypes();

 private:
  class TOpenedFile;
  void AddContentType(std::string_view Extension, std::string_view MediaType);
  // True when FileName (relative to the root, or rooted) stays inside the root once
  // ".", ".." and, for names that exist on disk, symbolic links are resolved.
  [[nodiscard]] bool IsInsideRoot(std::string_view FileName) const;
  // IsInsideRoot for RelativeName, opening it beneath the root where the kernel can tell;
  // File then holds it for the hooks, asked about HookName, until it goes.
  [[nodiscard]] bool OpenInsideRoot(const std::string& RelativeName, std::string_view HookName,
                                    TOpenedFile& File) const;

  std::string FRootDir;   // empty: nothing is served
  std::string FRealRoot;  // FRootDir with its links resolved; empty until it exists
  int FRootHandle = -1;   // FRootDir opened as a path; -1: not there when set
  std::unordered_map<std::string, std::string> FContentTypes;  // ".ext" (lower case) -> media type
  std::vector<std::string> FIndexFiles{"index.html", "index.htm"};
};

}  // namespace Tavik
