// The fonts of the wizard dialog, chosen once when the package loads by the version of the
// system's window look: from version 6 on (Vista and later) larger, coloured headings.
#pragma once

#include <QColor>
#include <QFont>

namespace Zeth {

// A font with its colour; an invalid colour leaves the control's own.
struct TFont {
  QFont Font;
  QColor Color;
};

// Process-wide; main thread only. Initialize needs the application object.
class TWindowsPlatformFonts {
 public:
  // Makes the four fonts from the screen's message font (the application's font).
  static void Initialize(int WindowsMajorVersion);
  static void Finalize();
  [[nodiscard]] static bool Initialized() noexcept;

  // Each made on first use (as for version 6) when Initialize has not run.
  [[nodiscard]] static const TFont& FNormalTextFont();
  [[nodiscard]] static const TFont& FHeadingFont();
  [[nodiscard]] static const TFont& FSuperHeadingFont();
  [[nodiscard]] static const TFont& FTinyFont();
};

// Font grown by Points (negative: shrunk), whether it is sized in points or pixels.
[[nodiscard]] QFont ResizedFont(QFont Font, int Points);

}  // namespace Zeth
