// The wizard's vocabulary: the kinds of server and of project it makes, and the texts it
// shows. The tables of files, drivers and dialects live in Zeth.ServerWizard.Configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Sys.Sets.h"

namespace Zeth {

// Which server a wizard makes; the ordinal order is fixed (resource names follow it).
enum class TServerKind : std::uint8_t { skTavik, skOrvid, skDalvet, skStandAloneConnModule };
inline constexpr std::size_t ServerKindCount = 4;

enum class TProjectKind : std::uint8_t { pkVCL, pkFMX, pkService, pkConsole };
inline constexpr std::size_t ProjectKindCount = 4;
// Bit 0 VCL, bit 1 FMX, bit 2 Service, bit 3 Console.
using TProjectKinds = Sys::TEnumSet<TProjectKind, std::uint8_t>;

inline constexpr TProjectKind AllProjectKinds[ProjectKindCount] = {TProjectKind::pkVCL, TProjectKind::pkFMX,
                                                                   TProjectKind::pkService, TProjectKind::pkConsole};

// The wizard's name ("Tavik", "Orvid", "Dalvet", "Connection"); "ERROR" for any other value.
[[nodiscard]] std::string_view ServerKindToString(TServerKind Kind) noexcept;
// "VCL", "FMX", "Service", "Console"; "ERROR" for any other value.
[[nodiscard]] std::string_view ProjectKindToString(TProjectKind Kind) noexcept;

// Texts of the wizard; "%s" stands for the wizard's name.
inline constexpr std::string_view SGalleryCategory = "Zethline";    // ID and display name
inline constexpr std::string_view SWizardAuthor = "Zeth Software";  // author and gallery page
inline constexpr std::string_view SWizardComment = "Creates a Zeth %s server";
inline constexpr std::string_view SWizardName = "Zeth %s Server";
inline constexpr std::string_view SWizardIDString = "Zeth.Software.%s";
// "%s" is the component's class name.
inline constexpr std::string_view SUnableToCreateComponent =
    "Unable to create component %s. The required library may not be installed.";

}  // namespace Zeth
