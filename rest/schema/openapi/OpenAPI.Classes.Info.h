// The "info" object of an OpenAPI document: title, version, terms, contact and license.
#pragma once

#include <memory>
#include <string>

#include "platform/Sys.Rtti.h"

namespace OpenAPI {

// Holds the descriptive data of an API as plain strings, with contact and license as nested
// objects made on demand. Contact() and License() create their object on the first call and return
// the same one afterwards, so callers fill it in place through the returned reference. Setters
// store text unchecked, and a string nobody has set stays empty.
class TInfo : public Sys::TObject {
  SYS_CLASS(TInfo)
  friend void RegisterOpenApiTypes();

 public:
  class TContact : public Sys::TObject {
    SYS_CLASS(TContact)
    friend void RegisterOpenApiTypes();

   public:
    // The reference is to the field itself, so a later SetName changes what it shows; copy the
    // string to keep the old value.
    [[nodiscard]] const std::string& Name() const noexcept { return FName; }
    void SetName(std::string Value) { FName = std::move(Value); }
    [[nodiscard]] const std::string& Email() const noexcept { return FEmail; }
    void SetEmail(std::string Value) { FEmail = std::move(Value); }
    [[nodiscard]] const std::string& Url() const noexcept { return FUrl; }
    void SetUrl(std::string Value) { FUrl = std::move(Value); }

   private:
    std::string FName;
    std::string FEmail;
    std::string FUrl;
  };

  class TLicense : public Sys::TObject {
    SYS_CLASS(TLicense)
    friend void RegisterOpenApiTypes();

   public:
    [[nodiscard]] const std::string& Name() const noexcept { return FName; }
    void SetName(std::string Value) { FName = std::move(Value); }
    [[nodiscard]] const std::string& Url() const noexcept { return FUrl; }
    void SetUrl(std::string Value) { FUrl = std::move(Value); }

   private:
    std::string FName;
    std::string FUrl;
  };

  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  void SetDescription(std::string Value) { FDescription = std::move(Value); }
  [[nodiscard]] const std::string& Version() const noexcept { return FVersion; }
  void SetVersion(std::string Value) { FVersion = std::move(Value); }
  [[nodiscard]] const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }
  [[nodiscard]] const std::string& TermsOfService() const noexcept { return FTermsOfService; }
  void SetTermsOfService(std::string Value) { FTermsOfService = std::move(Value); }
  // Created on first read; owned.
  [[nodiscard]] TContact& Contact();
  // Not const, because asking for the license creates it: a mere look leaves an empty TLicense
  // behind.
  [[nodiscard]] TLicense& License();

 private:
  std::string FDescription;
  std::string FVersion;
  std::string FTitle;
  std::string FTermsOfService;
  // Null until Contact() is first called, which tells an info without contact from one with an
  // empty contact.
  std::unique_ptr<TContact> FContact;
  std::unique_ptr<TLicense> FLicense;
};

}  // namespace OpenAPI
