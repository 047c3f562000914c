// A PostgreSQL server of one test's own, for tests that stop, freeze or restart it (the
// server of scripts/services.sh is shared by tests running side by side): a fresh cluster in
// a temporary folder, listening on a Unix socket in that folder only. The binaries come from
// TRELK_PG_BIN (scripts/services.sh exports it) or the newest /usr/lib/postgresql/*/bin;
// a test skips only when there are none. Run as root, the server runs as "postgres".
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PgTesting {

// The folder of initdb, pg_ctl and postgres; empty when PostgreSQL is not installed.
inline std::string ServerBinaries() {
  namespace fs = std::filesystem;
  if (const char* Bin = std::getenv("TRELK_PG_BIN"); Bin != nullptr && fs::exists(fs::path(Bin) / "pg_ctl")) return Bin;
  std::vector<fs::path> Found;
  std::error_code Error;
  for (const auto& Entry : fs::directory_iterator("/usr/lib/postgresql", Error))
    if (fs::exists(Entry.path() / "bin" / "pg_ctl")) Found.push_back(Entry.path() / "bin");
  if (Found.empty()) return {};
  // Version folders are numbers: the newest is the longest, then the greatest.
  std::sort(Found.begin(), Found.end(), [](const fs::path& A, const fs::path& B) {
    const std::string NameA = A.parent_path().filename(), NameB = B.parent_path().filename();
    return NameA.size() != NameB.size() ? NameA.size() < NameB.size() : NameA < NameB;
  });
  return Found.back().string();
}

class TPostgreSQLTestServer {
 public:
  // Makes and starts the cluster; std::runtime_error (with the server's log) when it fails.
  explicit TPostgreSQLTestServer(std::string Bin) : FBin(std::move(Bin)) {
    char Template[] = "/tmp/trelk-pgtest.XXXXXX";
    if (::mkdtemp(Template) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = Template;
    if (::geteuid() == 0) {
      const passwd* Owner = ::getpwnam("postgres");
      if (Owner == nullptr) throw std::runtime_error("no user \"postgres\" to run the server as");
      if (::chown(FDir.c_str(), Owner->pw_uid, Owner->pw_gid) != 0) throw std::runtime_error("chown failed");
      FAsOwner = "runuser -u postgres -- ";
    }
    Run(FAsOwner + FBin + "/initdb -D " + FDir + "/data -A trust -U postgres -E UTF8 --no-sync >" + FDir +
        "/initdb.log 2>&1");
    Start();
  }
  ~TPostgreSQLTestServer() {
    if (FFrozen) Thaw();
    (void)std::system((FAsOwner + FBin + "/pg_ctl -D " + FDir + "/data -m immediate -w stop >/dev/null 2>&1").c_str());
    std::error_code Error;
    std::filesystem::remove_all(FDir, Error);
  }
  TPostgreSQLTestServer(const TPostgreSQLTestServer&) = delete;
  TPostgreSQLTestServer& operator=(const TPostgreSQLTestServer&) = delete;

  [[nodiscard]] std::string ConnectionString(const std::string& Extra = {}) const {
    return "host=" + FDir + " user=postgres dbname=postgres" + (Extra.empty() ? "" : " " + Extra);
  }
  [[nodiscard]] const std::string& Folder() const noexcept { return FDir; }

  void Start() { PgCtl("-l " + FDir + "/server.log -o \"-k " + FDir + " -c listen_addresses='' -F\" start"); }
  // A fast stop: sessions are ended, each told why ("terminating connection due to
  // administrator command").
  void Stop() { PgCtl("-m fast stop"); }
  void Restart() {
    Stop();
    Start();
  }
  // Stops the postmaster (SIGSTOP): sessions already open go on, new ones get no answer.
  void Freeze() {
    Signal(SIGSTOP);
    FFrozen = true;
  }
  void Thaw() {
    Signal(SIGCONT);
    FFrozen = false;
  }

 private:
  static void Run(const std::string& Command) {
    if (std::system(Command.c_str()) != 0) throw std::runtime_error("failed: " + Command);
  }
  void PgCtl(const std::string& What) {
    const std::string Command = FAsOwner + FBin + "/pg_ctl -D " + FDir + "/data -w " + What + " >/dev/null 2>&1";
    if (std::system(Command.c_str()) == 0) return;
    std::ifstream Log(FDir + "/server.log");
    throw std::runtime_error("failed: " + Command + "\n" + std::string(std::istreambuf_iterator<char>(Log), {}));
  }
  void Signal(int Which) const {
    std::ifstream PidFile(FDir + "/data/postmaster.pid");
    pid_t Pid = 0;
    if (!(PidFile >> Pid) || ::kill(Pid, Which) != 0) throw std::runtime_error("cannot signal the postmaster");
  }

  std::string FBin;
  std::string FDir;      // the cluster in data/, the socket and the logs
  std::string FAsOwner;  // the command prefix that runs as the server's user (root only)
  bool FFrozen = false;
};

// A test with a server of its own in Server, skipped when PostgreSQL is not installed.
class OwnPostgreSQLTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string Bin = ServerBinaries();
    if (Bin.empty()) GTEST_SKIP() << "PostgreSQL server binaries not found (set TRELK_PG_BIN)";
    Server.emplace(Bin);
  }

  std::optional<TPostgreSQLTestServer> Server;
};

}  // namespace PgTesting
