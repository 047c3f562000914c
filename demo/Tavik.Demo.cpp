// The demo server: serves one folder on 127.0.0.1 through the static-file module with
// response compression, until Ctrl-C.
//   trelk-demo [--root DIR] [--address ADDRESS] [--port PORT]
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "http/Tavik.Middleware.Compress.h"
#include "http/Tavik.Mhd.Server.h"
#include "http/Tavik.Module.Static.h"

namespace {

struct TOptions {
  std::string Root = "demo/sample";
  std::string Address = Tavik::TMhdHttpServer::DefaultAddress;
  std::uint16_t Port = 8080;
};

[[noreturn]] void Usage(std::string_view Problem) {
  std::cerr << Problem << "\nusage: trelk-demo [--root DIR] [--address ADDRESS] [--port PORT]\n";
  std::exit(2);
}

TOptions ParseOptions(int Argc, char** Argv) {
  TOptions Options;
  for (int I = 1; I < Argc; ++I) {
    const std::string_view Name = Argv[I];
    if (I + 1 >= Argc) Usage("missing value after " + std::string(Name));
    const std::string Value = Argv[++I];
    if (Name == "--root") {
      Options.Root = Value;
    } else if (Name == "--address") {
      Options.Address = Value;
    } else if (Name == "--port") {
      const long Port = std::strtol(Value.c_str(), nullptr, 10);
      if (Port <= 0 || Port > 65535) Usage("invalid port " + Value);
      Options.Port = static_cast<std::uint16_t>(Port);
    } else {
      Usage("unknown option " + std::string(Name));
    }
  }
  return Options;
}

}  // namespace

int main(int Argc, char** Argv) {
  const TOptions Options = ParseOptions(Argc, Argv);

  // Ctrl-C and termination are taken by sigwait below; block them before the daemon's
  // threads start so that they inherit the mask.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

  try {
    Tavik::TMhdHttpServer Server;
    Server.SetAddress(Options.Address);
    Server.SetPort(Options.Port);
    auto Files = std::make_unique<Tavik::TStaticModule>("/", Options.Root);
    Files->AddMiddleware(std::make_shared<Tavik::TCompressMiddleware>());
    Server.Dispatcher().AddModule(std::move(Files));
    Server.Start();
    std::cout << "Serving " << Options.Root << " at " << Server.BaseUrl() << "/ (Ctrl-C stops)" << std::endl;

    int Signal = 0;
    sigwait(&Signals, &Signal);
    std::cout << "Stopping" << std::endl;
    Server.Stop();
  } catch (const std::exception& E) {
    std::cerr << "trelk-demo: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
