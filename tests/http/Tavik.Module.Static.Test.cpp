// The static-file module behind the real host: media types, lengths, HEAD, index files,
// redirects, 405, and every way out of the root refused.
#include "http/Tavik.Module.Static.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "LoopbackHost.h"

namespace Tavik {
namespace {

namespace fs = std::filesystem;
using Testing::TLoopbackHost;

// The parent folders come first because ofstream does not create them. The temporary stream is
// closed at the end of its statement, so the content is on disk when the function returns.
void WriteFile(const fs::path& Path, const std::string& Content) {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Content;
}

// root/ holds the served tree; root2/ (a name sharing root's prefix) and outside.txt lie
// next to it and must never be reachable.
class TStaticFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders;
    // the removal that follows clears what an earlier process with the same id may have left.
    Base = fs::temp_directory_path() / ("tavik-static-" + std::to_string(::getpid()));
    fs::remove_all(Base);
    const fs::path Root = Base / "root";
    WriteFile(Root / "style.CSS", "body{}");
    WriteFile(Root / "big.bin", std::string(5000, 'b'));
    WriteFile(Root / "noext", "n");
    WriteFile(Root / "empty.txt", "");
    // The index is named index.htm, while docs2 below stays empty, so one folder can be served by
    // its index and the other cannot.
    WriteFile(Root / "docs" / "index.htm", "<p>htm</p>");
    fs::create_directories(Root / "docs2");
    // A file named b inside folder a gives "a%2Fb" something to hit if the encoded slash were
    // decoded into a separator.
    WriteFile(Root / "a" / "b", "nested");
    WriteFile(Base / "root2" / "secret.txt", "secret");
    WriteFile(Base / "outside.txt", "outside");
    fs::create_symlink(Base / "outside.txt", Root / "escape.txt");
    fs::create_symlink(Root / "noext", Root / "alias.txt");
    // A relative target is resolved from the folder that holds the link, here root: "a/b" stays
    // inside it, while "../outside.txt" on the next line ends up in Base.
    fs::create_symlink("a/b", Root / "relative-alias.txt");
    fs::create_symlink("../outside.txt", Root / "relative-escape.txt");
    fs::create_directory_symlink("a", Root / "linked");
    // Points at Base itself, so "parent/outside.txt" names an existing file above the root without
    // any dot-dot in the request.
    fs::create_directory_symlink("..", Root / "parent");
    // A blocking open of a pipe for reading waits until a writer appears, so a module that simply
    // opened it would hang the request. The fatal assertion keeps the test body from running
    // without the pipe.
    ASSERT_EQ(::mkfifo((Root / "pipe.txt").c_str(), 0600), 0);

    auto& Files = Loopback.AddModule<TStaticModule>("/files", Root.string());
    Files.AddMiddleware(
        std::make_shared<TAnonymousMiddleware>([](THttpServerContext& Context, const THttpServerProc& Next) {
          // The type is set before Next, so the module meets a response that already has one and
          // must leave it in place.
          if (Context.Request().Headers().Exists("x-preset-type")) Context.Response().SetContentType("text/x-custom");
          Next(Context);
        }));
    Loopback.AddModule<TStaticModule>("/empty");
    // The root is expressed relative to the current working directory, so that directory must not
    // change while the fixture is in use.
    Loopback.AddModule<TStaticModule>("/relative", fs::relative(Root).string());
    Loopback.Start();
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the link to ".."
  // cannot lead the clean-up out of the tree.
  void TearDown() override { fs::remove_all(Base); }

  fs::path Base;
  TLoopbackHost Loopback;
};

TEST_F(TStaticFixture, ServesFilesWithTheirMediaTypes) {
  struct TCase {
    const char* Why;
    const char* Path;
    const char* Type;
    const char* Body;
  };
  const TCase Cases[] = {
      {"the extension is lower-cased for the lookup", "/files/style.CSS", "text/css", "body{}"},
      {"no extension", "/files/noext", "application/octet-stream", "n"},
      {"an empty file", "/files/empty.txt", "text/plain", ""},
      {"a link that stays inside the root", "/files/alias.txt", "text/plain", "n"},
      {"a relative link that stays inside the root", "/files/relative-alias.txt", "text/plain", "nested"},
      {"a file below a linked folder inside the root", "/files/linked/b", "application/octet-stream", "nested"},
      {"a folder with a trailing slash serves its index", "/files/docs/", "text/html", "<p>htm</p>"},
      {"index files under a relative root", "/relative/docs/", "text/html", "<p>htm</p>"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    auto Response = Loopback.Get(C.Path);
    ASSERT_EQ(Response->StatusCode(), 200);
    EXPECT_EQ(Response->ContentType(), C.Type);
    // The string view counts up to the terminator, so the empty file is expected to announce a
    // length of 0 and not an unknown one.
    EXPECT_EQ(Response->ContentLength(), static_cast<std::int64_t>(std::string_view(C.Body).size()));
    EXPECT_EQ(Response->ContentAsString(), C.Body);
  }
  auto Preset = Loopback.Send({.Path = "/files/style.CSS", .Headers = {{"x-preset-type", "1"}}});
  EXPECT_EQ(Preset->ContentType(), "text/x-custom");
}

// Small files are copied into the answer, larger ones leave from their descriptor: both
// arrive whole, in order, with their length, on either side of the step and far past it.
TEST_F(TStaticFixture, FilesOfEverySizeArriveWhole) {
  // The explicit size_t values give the braced list a single type that also matches Size.
  for (const std::size_t Size : {std::size_t{16383}, std::size_t{16384}, std::size_t{16385}, std::size_t{300001}}) {
    SCOPED_TRACE(Size);
    std::string Content(Size, '\0');
    // The letter moves on by 7 per byte and by one more every 251 bytes, so the pattern does not
    // line up with buffers whose size is a power of two. Index 0 gives 'a', 1 gives 'h' and 250
    // gives 'i'; at 251 the extra step makes it 'q' instead of 'p'. A block that is swapped or
    // sent twice therefore breaks the comparison.
    for (std::size_t I = 0; I < Size; ++I) Content[I] = static_cast<char>('a' + (I * 7 + I / 251) % 26);
    const std::string Name = "sized-" + std::to_string(Size) + ".bin";
    // Written while the host is already running, so the module must look for files when a request
    // comes in.
    WriteFile(Base / "root" / Name, Content);
    auto Response = Loopback.Get("/files/" + Name);
    ASSERT_EQ(Response->StatusCode(), 200);
    EXPECT_EQ(Response->ContentLength(), static_cast<std::int64_t>(Size));
    EXPECT_TRUE(Response->ContentAsString() == Content);
  }
}

TEST_F(TStaticFixture, HeadAnnouncesTheLengthWithoutBody) {
  auto Response = Loopback.Send({.Method = "HEAD", .Path = "/files/big.bin"});
  EXPECT_EQ(Response->StatusCode(), 200);
  EXPECT_EQ(Response->Headers().Get("content-length"), "5000");
  char Buffer[16];
  // Zero bytes read means the end of the stream: the announced 5000 bytes must be neither sent nor
  // waited for.
  EXPECT_EQ(Response->ContentAsStream().Read(Buffer, sizeof Buffer), 0);
}

TEST_F(TStaticFixture, FolderRedirectsKeepTheQueryInPlace) {
  auto Plain = Loopback.Get("/files/docs");
  EXPECT_EQ(Plain->StatusCode(), 301);
  // The 301 is visible here because the engine returns redirects instead of following them. The
  // location is a complete URL, with host and port.
  EXPECT_EQ(Plain->Headers().Get("location"), Loopback.Url("/files/docs/"));
  auto WithQuery = Loopback.Get("/files/docs?a=1&b=2");
  // The slash belongs to the path, so it goes in before the question mark; appended at the very
  // end it would become part of the value of b.
  EXPECT_EQ(WithQuery->Headers().Get("location"), Loopback.Url("/files/docs/?a=1&b=2"));
  // The slash is there already: the index is tried, not another redirect.
  EXPECT_EQ(Loopback.Get("/files/docs/?a=1")->StatusCode(), 200);
  EXPECT_EQ(Loopback.Get("/files")->Headers().Get("location"), Loopback.Url("/files/"));
}

TEST_F(TStaticFixture, OnlyGetAndHeadAreServed) {
  // The file exists and a GET for it succeeds, so the 405 can come from the method alone.
  auto Response = Loopback.Send({.Method = "POST", .Path = "/files/style.CSS", .Body = "x"});
  EXPECT_EQ(Response->StatusCode(), 405);
  EXPECT_EQ(Response->Headers().Get("allow"), "GET, HEAD");
  EXPECT_TRUE(Response->ContentAsBytes().empty());
}

TEST_F(TStaticFixture, MissesAndEscapesAreNotFound) {
  // The relative name puts the probe in the working directory of the process, which the host in
  // this same process shares.
  std::ofstream("static-empty-root-probe.txt") << "cwd";  // what an empty root used to expose
  struct TCase {
    const char* Why;
    const char* Path;
  };
  // Apart from the first two rows, the targets exist on disk, so a 404 there is a refusal and not
  // a miss. "root2" begins with "root", so a plain prefix comparison of the two paths would let it
  // through. The encoded NUL follows the name of a real file, which a C string cut at that point
  // would open.
  const TCase Cases[] = {
      {"missing file", "/files/missing.txt"},
      {"folder without index file", "/files/docs2/"},
      {"encoded dot-dot leaves the root", "/files/%2e%2e/outside.txt"},
      {"a sibling sharing the root's name prefix", "/files/%2E%2E/root2/secret.txt"},
      {"an encoded slash inside a segment", "/files/a%2Fb"},
      {"an encoded NUL inside a segment", "/files/noext%00.txt"},
      {"a link leading out of the root", "/files/escape.txt"},
      {"a relative link leading out of the root", "/files/relative-escape.txt"},
      {"a linked folder above the root", "/files/parent/outside.txt"},
      {"a pipe is no file, and opening it must not wait for a writer", "/files/pipe.txt"},
      {"an empty root serves nothing, not the working directory", "/empty/static-empty-root-probe.txt"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    auto Response = Loopback.Get(C.Path);
    EXPECT_EQ(Response->StatusCode(), 404);
    EXPECT_TRUE(Response->ContentAsBytes().empty());
  }
  fs::remove("static-empty-root-probe.txt");
  // The segment a/b itself is fine when written as two segments.
  EXPECT_EQ(Loopback.Get("/files/a/b")->ContentAsString(), "nested");
}

// The files a module opens itself still go through its hooks, so a derived module keeps
// the last word on what is served and with which bytes.
class THookedStaticModule final : public TStaticModule {
 public:
  using TStaticModule::TStaticModule;

 protected:
  // The base check still runs for names the hook lets through, so this override can narrow what is
  // served but not widen it.
  bool IsValidFile(std::string_view FileName) override {
    return !FileName.ends_with("noext") && TStaticModule::IsValidFile(FileName);
  }
  // Returns 13 bytes where the file on disk has 6, so an answer built from the file's own size or
  // descriptor would not match the stream.
  std::unique_ptr<Sys::TStream> CreateFileStream(std::string_view FileName) override {
    if (FileName.ends_with(".CSS")) return std::make_unique<Sys::TStringStream>("from the hook");
    return TStaticModule::CreateFileStream(FileName);
  }
};

TEST_F(TStaticFixture, DerivedModulesKeepTheirHooks) {
  TLoopbackHost Hooked;
  Hooked.AddModule<THookedStaticModule>("/hooked", (Base / "root").string());
  Hooked.Start();
  // The plain module serves this same file with 200, so the 404 here comes from IsValidFile.
  EXPECT_EQ(Hooked.Get("/hooked/noext")->StatusCode(), 404);
  EXPECT_EQ(Hooked.Get("/hooked/style.CSS")->ContentAsString(), "from the hook");
  // Neither hook matches this name or the index below, so both go through the base class and show
  // that ordinary files still work.
  EXPECT_EQ(Hooked.Get("/hooked/a/b")->ContentAsString(), "nested");
  EXPECT_EQ(Hooked.Get("/hooked/docs/")->ContentAsString(), "<p>htm</p>");
}

TEST(StaticModule, MediaTypeTable) {
  // No host is started and none of the names has to exist: the type is derived from the name
  // alone. In "dir.d/file" the dot belongs to the folder, so it must not be taken for the start of
  // an extension.
  TStaticModule Module("/");
  struct TCase {
    const char* Name;
    const char* Type;
  };
  const TCase Cases[] = {
      {"a.html", "text/html"},
      {"a.js", "application/javascript"},
      {"a.map", "application/json"},
      {"a.MD", "text/x-markdown"},
      {"a.yml", "text/yaml"},
      {"a.ico", "image/x-icon"},
      {"a.woff2", "application/font-woff2"},
      {"a.otf", "font/opentype"},
      {"a.ts", "video/mp2t"},
      {"a.ogg", "audio/ogg"},
      {"a.dll", "application/x-msdownload"},
      {"a.so", "application/octet-stream"},
      {"a.wasm", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Module.FindContentType(C.Name), C.Type);
  }
}

}  // namespace
}  // namespace Tavik
