// The wizard dialog's fonts.
#include "design/wizard/ui/Zeth.ServerWizard.PlatformFonts.h"

#include <QApplication>

#include <optional>

namespace Zeth {
namespace {

// Builds the dialog's four fonts from the application font and keeps them in one process-wide
// optional. The getters read it through Current, which fills it on first use. Initialize replaces
// the whole set and Finalize empties it, so a reference taken from a getter must not be used after
// Finalize.
struct TFonts {
  TFont Normal, Heading, SuperHeading, Tiny;
};

std::optional<TFonts>& Fonts() {
  static std::optional<TFonts> Value;
  return Value;
}

const TFonts& Current() {
  if (!Fonts()) TWindowsPlatformFonts::Initialize(6);
  return *Fonts();
}

QFont Bold(QFont Font) {
  Font.setBold(true);
  return Font;
}

}  // namespace

QFont ResizedFont(QFont Font, int Points) {
  // Qt reports a point size of -1 for a font sized in pixels, so the change is then converted: 3
  // points become 4 pixels.
  if (Font.pointSizeF() > 0)
    Font.setPointSizeF(Font.pointSizeF() + Points);
  else
    Font.setPixelSize(Font.pixelSize() + Points * 4 / 3);  // 96 pixels to 72 points
  return Font;
}

void TWindowsPlatformFonts::Initialize(int WindowsMajorVersion) {
  const QFont Message = QApplication::font();
  TFonts F;
  F.Normal = {Message, {}};
  if (WindowsMajorVersion > 5) {
    F.Heading = {ResizedFont(Message, 3), QColor(0, 51, 153)};
    // Grown from the heading, not the message font: a 9-point message font gives 12 and then 15
    // points.
    F.SuperHeading = {Bold(ResizedFont(F.Heading.Font, 3)), F.Heading.Color};
  } else {
    F.Heading = {Bold(ResizedFont(Message, 1)), {}};
    F.SuperHeading = {ResizedFont(F.Heading.Font, 3), {}};
  }
  F.Tiny = {ResizedFont(Message, -2), {}};
  Fonts() = std::move(F);
}

void TWindowsPlatformFonts::Finalize() { Fonts().reset(); }

bool TWindowsPlatformFonts::Initialized() noexcept { return Fonts().has_value(); }

const TFont& TWindowsPlatformFonts::FNormalTextFont() { return Current().Normal; }
const TFont& TWindowsPlatformFonts::FHeadingFont() { return Current().Heading; }
const TFont& TWindowsPlatformFonts::FSuperHeadingFont() { return Current().SuperHeading; }
const TFont& TWindowsPlatformFonts::FTinyFont() { return Current().Tiny; }

}  // namespace Zeth
