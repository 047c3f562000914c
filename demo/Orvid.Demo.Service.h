// The demo's service contract and its implementation: a sum over GET, an echo and a ping
// over POST, published below the REST module as DemoService/Add, DemoService/Echo and
// DemoService/Ping.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Sys.Rtti.h"

namespace Demo {

class IDemoService {
 public:
  virtual ~IDemoService() = default;
  // GET DemoService/Add?A=2&B=3 answers {"value": 5}.
  virtual std::int32_t Add(std::int32_t A, std::int32_t B) = 0;
  // POST DemoService/Echo with {"Text": "x"} answers {"value": "x"}.
  virtual std::string Echo(const std::string& Text) = 0;
  // POST DemoService/Ping answers 204.
  virtual void Ping() = 0;
};

// One instance per call, made by the REST server.
class TDemoService : public Sys::TObject, public IDemoService {
  SYS_CLASS(TDemoService)
 public:
  std::int32_t Add(std::int32_t A, std::int32_t B) override;
  std::string Echo(const std::string& Text) override { return Text; }
  void Ping() override {}
};

// Registers the contract and its implementation in the default model; once, at start-up,
// before the REST model is first asked for.
void RegisterDemoService();

}  // namespace Demo
