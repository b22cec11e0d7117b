#pragma once
// The printable ASCII characters as glyphs of a label's font, looked up once
// per font: the width of a caption and its paint then need no text layout,
// which would otherwise run for every caption shown, and no allocation.
// Characters beyond them, or missing from the font itself (drawn from a
// fallback font), are not cached, and the caller lays such a caption out as
// usual. Each character takes its own advance, without kerning: the width
// that the label sizes itself to.

#include <QFont>
#include <QRawFont>
#include <array>
#include <optional>
#include <string_view>

class QPainter;
class QPointF;

class LabelGlyphs {
 public:
  // The font changed: forget every glyph.
  void Reset();
  // The caption's width in pixels, or nothing when a character is not cached.
  std::optional<double> Width(const QFont& font, std::string_view text);
  // Paints the caption with the top of its line at topLeft; false, painting
  // nothing, when a character is not cached.
  bool Draw(QPainter& painter, const QFont& font, const QPointF& topLeft, std::string_view text);

 private:
  struct Glyph {
    bool cached = false;
    quint32 index = 0;
    double advance = 0;
  };
  // True when every character of text is cached.
  bool Cached(const QFont& font, std::string_view text);
  void Learn(const QFont& font);

  std::array<Glyph, 128> glyphs_{};
  QRawFont raw_;  // the font's own glyphs, without fallbacks
  double ascent_ = 0;
  bool learned_ = false;
};
