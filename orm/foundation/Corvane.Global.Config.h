// Process-wide ORM settings: one TGlobalConfigs object, read by the mapping and the
// select command whenever they need a setting, so changes apply to every later reading.
#pragma once

#include <cstdint>

#include "orm/core/Corvane.Mapping.Attributes.h"

namespace Corvane {

// The reach of automatic mapping: not at all, classes that ask for it, every class.
enum class TAutomappingMode : std::uint8_t { Off, ByClass, Full };

// Plain settings, read and written without synchronisation: settle them at start-up.
class TGlobalConfigs {
 public:
  // The process-wide instance, created with its defaults on first use.
  [[nodiscard]] static TGlobalConfigs& GetInstance();

  // Sets every setting to its default.
  void Load();

  [[nodiscard]] bool MapStringToNationalChar() const noexcept { return FMapStringToNationalChar; }
  void SetMapStringToNationalChar(bool Value) noexcept { FMapStringToNationalChar = Value; }
  [[nodiscard]] bool SimuleStatements() const noexcept { return FSimuleStatements; }
  void SetSimuleStatements(bool Value) noexcept { FSimuleStatements = Value; }
  [[nodiscard]] std::int32_t MaxEagerFetchDepth() const noexcept { return FMaxEagerFetchDepth; }
  void SetMaxEagerFetchDepth(std::int32_t Value) noexcept { FMaxEagerFetchDepth = Value; }
  [[nodiscard]] bool TightStringEnumLength() const noexcept { return FTightStringEnumLength; }
  void SetTightStringEnumLength(bool Value) noexcept { FTightStringEnumLength = Value; }
  [[nodiscard]] TAutomappingMode AutoMappingMode() const noexcept { return FAutoMappingMode; }
  void SetAutoMappingMode(TAutomappingMode Value) noexcept { FAutoMappingMode = Value; }
  [[nodiscard]] TCascadeTypes AutoMappingDefaultCascade() const noexcept { return FAutoMappingDefaultCascade; }
  void SetAutoMappingDefaultCascade(TCascadeTypes Value) noexcept { FAutoMappingDefaultCascade = Value; }
  [[nodiscard]] std::int32_t DefaultStringColWidth() const noexcept { return FDefaultStringColWidth; }
  void SetDefaultStringColWidth(std::int32_t Value) noexcept { FDefaultStringColWidth = Value; }
  [[nodiscard]] TCascadeTypes AutoMappingDefaultCascadeManyValued() const noexcept {
    return FAutoMappingDefaultCascadeManyValued;
  }
  void SetAutoMappingDefaultCascadeManyValued(TCascadeTypes Value) noexcept {
    FAutoMappingDefaultCascadeManyValued = Value;
  }
  [[nodiscard]] bool UseTransactionsInManager() const noexcept { return FUseTransactionsInManager; }
  void SetUseTransactionsInManager(bool Value) noexcept { FUseTransactionsInManager = Value; }

 private:
  TGlobalConfigs() { Load(); }

  bool FMapStringToNationalChar;
  bool FSimuleStatements;
  std::int32_t FMaxEagerFetchDepth;  // association levels fetched eagerly by a select
  bool FTightStringEnumLength;
  TAutomappingMode FAutoMappingMode;
  TCascadeTypes FAutoMappingDefaultCascade;
  std::int32_t FDefaultStringColWidth;  // characters
  TCascadeTypes FAutoMappingDefaultCascadeManyValued;
  bool FUseTransactionsInManager;
};

}  // namespace Corvane
