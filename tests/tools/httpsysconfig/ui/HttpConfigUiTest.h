// The fixture of the configuration tool's window tests: the in-memory HTTP Server API and a
// fresh certificate store root for every test.
#pragma once

#include <memory>

#include "platform/ui/UiTesting.h"
#include "tools/httpsysconfig/CertificateFixture.h"
#include "tools/httpsysconfig/Tavik.HttpSys.Config.h"
#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"

namespace Zeth::Testing {

class THttpConfigUiTest : public Sys::Testing::TUiTest {
 protected:
  void SetUp() override {
    TUiTest::SetUp();
    TMemoryHttpApi::Install();
    Stores = std::make_unique<TTempCertStores>();
    Config = std::make_unique<THttpSysServerConfig>();
  }
  void TearDown() override {
    TUiTest::TearDown();
    Config.reset();
    Stores.reset();
    TMemoryHttpApi::Uninstall();
  }

  std::unique_ptr<TTempCertStores> Stores;
  std::unique_ptr<THttpSysServerConfig> Config;  // what the tests read and prepare the store with
};

}  // namespace Zeth::Testing
