#include "platform/forms/label.h"

#include <QFontMetricsF>
#include <cmath>
#include <optional>

#include "platform/forms/label_view.h"

TLabel::TLabel(ControlParent& parent)
    : TControl(parent), view_(std::make_unique<LabelView>(*this, parent.Handle())) {}

TLabel::~TLabel() = default;

QWidget* TLabel::View() const { return view_.get(); }

int TLabel::TextWidth(std::string_view text) {
  const std::optional<double> width = glyphs_.Width(view_->font(), text);
  if (width) return int(std::ceil(*width));
  return int(std::ceil(QFontMetricsF(view_->font()).horizontalAdvance(QString::fromUtf8(text))));
}

void TLabel::SetCaption(std::string_view caption) {
  if (caption == caption_) return;
  caption_.assign(caption);
  bool boundsChanged = false;
  if (AutoSize) {
    const int width = TextWidth(caption_);
    if (width != bounds_.width()) {
      if (Alignment == TAlignment::taRightJustify) bounds_.setLeft(bounds_.right() + 1 - width);
      bounds_.setWidth(width);
      boundsChanged = true;  // the view follows within a frame
    }
  }
  view_->CaptionChanged(boundsChanged);
}
