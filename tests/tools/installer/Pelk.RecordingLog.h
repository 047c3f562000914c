// Test helper: the process-wide installer logger writes into a list of lines, each indented
// by two spaces per open section, for as long as the helper lives. A test that fails, or
// that an exception leaves, prints the lines.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/installer/Pelk.Log.Manager.h"

namespace PelkTest {

class TRecordingListener final : public Pelk::ILogListener {
 public:
  void Indent(std::string_view S) override {
    Log(S);
    ++FLevel;
  }
  void Log(std::string_view S) override { Lines.push_back(std::string(2 * FLevel, ' ') + std::string(S)); }
  void Unindent() override { --FLevel; }
  void Start() override { FLevel = 0; }

  std::vector<std::string> Lines;

 private:
  int FLevel = 0;
};

class TRecordingLog {
 public:
  TRecordingLog() { Pelk::TLogManager::GetLogger()->SetListener(FListener); }
  ~TRecordingLog() {
    Pelk::TLogManager::GetLogger()->SetListener(nullptr);
    if (!testing::Test::HasFailure() && std::uncaught_exceptions() == 0) return;
    std::cerr << "Installer log:\n";
    for (const std::string& Line : FListener->Lines) std::cerr << Line << "\n";
  }
  TRecordingLog(const TRecordingLog&) = delete;
  TRecordingLog& operator=(const TRecordingLog&) = delete;
  [[nodiscard]] const std::vector<std::string>& Lines() const { return FListener->Lines; }

 private:
  std::shared_ptr<TRecordingListener> FListener = std::make_shared<TRecordingListener>();
};

}  // namespace PelkTest
