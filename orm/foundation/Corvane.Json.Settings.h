// The names and options of the ORM's entity JSON format: reference and id members, the
// type member and its separator, and the descriptions of lazy associations (proxies)
// and lazy blobs that are not loaded. Defaults are the format's own.
#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// Keeps the member names and options of the entity JSON format as plain values, each with a
// default that its setter replaces. Setters store what they are given without a check, so keeping
// the names within one JSON object distinct and not empty is up to the caller. String getters
// return a reference into this object: a later set changes the text seen through it, and it must
// not be used after the object is gone. Nothing here locks, so settings shared between threads
// should be complete before they are used.
class TJsonSettings {
 public:
  // Enumerated values are written by name or by ordinal.
  enum class TEnumMode : std::uint8_t { Text = 0, Ordinal = 1 };

  [[nodiscard]] const std::string& RefProperty() const noexcept { return FRefProperty; }
  void SetRefProperty(std::string Value) { FRefProperty = std::move(Value); }
  // The member that carries an object's id; RefProperty is the one that points back to such an id.
  [[nodiscard]] const std::string& RefIdProperty() const noexcept { return FRefIdProperty; }
  void SetRefIdProperty(std::string Value) { FRefIdProperty = std::move(Value); }
  [[nodiscard]] const std::string& TypeProperty() const noexcept { return FTypeProperty; }
  void SetTypeProperty(std::string Value) { FTypeProperty = std::move(Value); }
  [[nodiscard]] const std::string& TypeSeparator() const noexcept { return FTypeSeparator; }
  void SetTypeSeparator(std::string Value) { FTypeSeparator = std::move(Value); }
  [[nodiscard]] TEnumMode EnumMode() const noexcept { return FEnumMode; }
  void SetEnumMode(TEnumMode Value) noexcept { FEnumMode = Value; }
  // This name marks the description of an association that is not loaded; the key, class and
  // member names below belong to the same description.
  [[nodiscard]] const std::string& ProxyProperty() const noexcept { return FProxyProperty; }
  void SetProxyProperty(std::string Value) { FProxyProperty = std::move(Value); }
  [[nodiscard]] const std::string& ProxyKeyProperty() const noexcept { return FProxyKeyProperty; }
  void SetProxyKeyProperty(std::string Value) { FProxyKeyProperty = std::move(Value); }
  [[nodiscard]] const std::string& ProxyClassProperty() const noexcept { return FProxyClassProperty; }
  void SetProxyClassProperty(std::string Value) { FProxyClassProperty = std::move(Value); }
  [[nodiscard]] const std::string& ProxyMemberProperty() const noexcept { return FProxyMemberProperty; }
  void SetProxyMemberProperty(std::string Value) { FProxyMemberProperty = std::move(Value); }
  [[nodiscard]] const std::string& ProxyListIndicator() const noexcept { return FProxyListIndicator; }
  void SetProxyListIndicator(std::string Value) { FProxyListIndicator = std::move(Value); }
  [[nodiscard]] const std::string& ProxySingleIndicator() const noexcept { return FProxySingleIndicator; }
  void SetProxySingleIndicator(std::string Value) { FProxySingleIndicator = std::move(Value); }
  // The counterpart of ProxyProperty for a blob that is not loaded, with key, class and member
  // names of its own.
  [[nodiscard]] const std::string& BlobProperty() const noexcept { return FBlobProperty; }
  void SetBlobProperty(std::string Value) { FBlobProperty = std::move(Value); }
  [[nodiscard]] const std::string& BlobKeyProperty() const noexcept { return FBlobKeyProperty; }
  void SetBlobKeyProperty(std::string Value) { FBlobKeyProperty = std::move(Value); }
  [[nodiscard]] const std::string& BlobEntityProperty() const noexcept { return FBlobEntityProperty; }
  void SetBlobEntityProperty(std::string Value) { FBlobEntityProperty = std::move(Value); }
  [[nodiscard]] const std::string& BlobMemberProperty() const noexcept { return FBlobMemberProperty; }
  void SetBlobMemberProperty(std::string Value) { FBlobMemberProperty = std::move(Value); }

 private:
  // The leading "$" keeps this name apart from declared member names such as FId, as it does for
  // the type, id, proxy and blob markers.
  std::string FRefProperty = "$ref";
  std::string FTypeProperty = "$type";
  TEnumMode FEnumMode = TEnumMode::Text;
  std::string FTypeSeparator = ".";
  std::string FRefIdProperty = "$id";
  // The same text as FBlobKeyProperty, but a separate setting: changing one leaves the other as it
  // is. The member and class names are paired in the same way.
  std::string FProxyKeyProperty = "key";
  std::string FProxyListIndicator = "list";
  std::string FProxySingleIndicator = "single";
  std::string FProxyProperty = "$proxy";
  std::string FProxyMemberProperty = "member";
  std::string FProxyClassProperty = "class";
  std::string FBlobKeyProperty = "key";
  std::string FBlobProperty = "$lazyblob";
  std::string FBlobMemberProperty = "member";
  // The default is "class", as for FProxyClassProperty, although the accessor speaks of an entity.
  std::string FBlobEntityProperty = "class";
};

}  // namespace Corvane
