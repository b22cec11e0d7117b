/*
 * Measures and paints captions from a table of glyphs that the first Width or Draw after a Reset
 * fills through Cached and Learn. Both add up the same advances, so the painted text is as wide as
 * measured. The font passed in is not compared with the one learned: a changed font needs Reset
 * first.
 */
#include "platform/forms/label_glyphs.h"

#include <QChar>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QPointF>

void LabelGlyphs::Reset() {
  glyphs_.fill(Glyph{});
  raw_ = QRawFont();
  learned_ = false;
}

void LabelGlyphs::Learn(const QFont& font) {
  // Set even if the font proves invalid, so that it is not tried again for every caption; the
  // table then stays empty.
  learned_ = true;
  raw_ = QRawFont::fromFont(font);
  if (!raw_.isValid()) return;
  const QFontMetricsF metrics(font);
  ascent_ = metrics.ascent();
  for (char16_t code = 0x20; code < 0x7F; ++code) {
    const QChar character(code);
    quint32 index = 0;
    int found = 1;
    // Index 0 is the font's missing-glyph box.
    if (!raw_.glyphIndexesForChars(&character, 1, &index, &found) || found != 1 || index == 0) continue;
    glyphs_[code] = Glyph{true, index, metrics.horizontalAdvance(character)};
  }
}

bool LabelGlyphs::Cached(const QFont& font, std::string_view text) {
  if (!learned_) Learn(font);
  for (char c : text) {
    // A plain char may be negative: the UTF-8 byte 0xC3 becomes 195 here, beyond the 128 entries,
    // and is refused.
    const auto code = static_cast<unsigned char>(c);
    if (code >= glyphs_.size() || !glyphs_[code].cached) return false;
  }
  return true;
}

std::optional<double> LabelGlyphs::Width(const QFont& font, std::string_view text) {
  if (!Cached(font, text)) return std::nullopt;
  double width = 0;
  for (char c : text) width += glyphs_[static_cast<unsigned char>(c)].advance;
  return width;
}

bool LabelGlyphs::Draw(QPainter& painter, const QFont& font, const QPointF& topLeft, std::string_view text) {
  if (!Cached(font, text)) return false;
  if (text.empty()) return true;
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(qsizetype(text.size()));
  positions.reserve(qsizetype(text.size()));
  double x = 0;
  for (char c : text) {
    const Glyph& glyph = glyphs_[static_cast<unsigned char>(c)];
    indexes.push_back(glyph.index);
    // Glyph positions lie on the baseline, ascent_ below the top.
    positions.push_back(QPointF(x, ascent_));
    x += glyph.advance;
  }
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  painter.drawGlyphRun(topLeft, run);
  return true;
}
