/*
 * Looks up platform names in the constant tables by enumerator, replacing the two 32-bit iOS
 * device entries with one older name for early versions.
 */
#include "tools/installer/Pelk.IDETypes.h"

namespace Pelk {

namespace {

bool NamesDeviceIOSDevice(TDelphiVersion Version, TDelphiPlatformType Platform) noexcept {
  // Relies on declaration order: am1 stands before dxe7 and counts as early; dxe8 gets
  // "iOSDevice32".
  return Platform == TDelphiPlatformType::iOSDevice32 && Version <= TDelphiVersion::dxe7;
}

}  // namespace

std::string_view GetPlatformId(TDelphiVersion Version, TDelphiPlatformType Platform) noexcept {
  return NamesDeviceIOSDevice(Version, Platform) ? "iOSDevice" : PlatformIds[Platform];
}

std::string_view GetPlatformRegistryName(TDelphiVersion Version, TDelphiPlatformType Platform) noexcept {
  return NamesDeviceIOSDevice(Version, Platform) ? "iOSDevice" : PlatformRegistryNames[Platform];
}

}  // namespace Pelk
