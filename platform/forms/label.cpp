#include "platform/forms/label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <optional>

#include "platform/forms/form.h"
#include "platform/forms/label_accessible.h"
#include "platform/forms/label_view.h"

LabelView::LabelView(TLabel& label, QWidget* parent) : QWidget(parent), label_(label) {
  InstallLabelAccessibleFactory();
  // The paint fills the label with the form's background itself, so that the
  // form behind it need not be repainted with it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void LabelView::ShowCaption() {
  if (boundsDue_) label_.ApplyBounds();
  boundsDue_ = false;
  // Painted now, from the pacer: a repaint left to the toolkit would cost
  // the window's thread an event posted to itself, and another pass.
  repaint();
}

void LabelView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (const QWidget* form = parentWidget()) {
    painter.setBrushOrigin(-pos());  // a patterned background lines up with the form's
    painter.fillRect(rect(), form->palette().brush(form->backgroundRole()));
  }
  const std::string& caption = label_.Caption();
  if (const std::optional<double> textWidth = label_.glyphs_.Width(font(), caption)) {
    double left = 0;
    if (label_.Alignment == TAlignment::taRightJustify) left = width() - *textWidth;
    if (label_.Alignment == TAlignment::taCenter) left = (width() - *textWidth) / 2;
    label_.glyphs_.Draw(painter, font(), QPointF(left, 0), caption);
    return;
  }
  Qt::Alignment horizontal = Qt::AlignLeft;
  if (label_.Alignment == TAlignment::taRightJustify) horizontal = Qt::AlignRight;
  if (label_.Alignment == TAlignment::taCenter) horizontal = Qt::AlignHCenter;
  painter.drawText(rect(), int(horizontal | Qt::AlignTop), QString::fromStdString(caption));
}

bool LabelView::event(QEvent* event) {
  // The window passes its activation on to its widgets.
  if (event->type() == QEvent::WindowActivate) notices_.WindowActivated(true);
  if (event->type() == QEvent::WindowDeactivate) notices_.WindowActivated(false);
  return QWidget::event(event);
}

void LabelView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) label_.glyphs_.Reset();
  QWidget::changeEvent(event);
}

TLabel::TLabel(TForm& parent) : TControl(parent), view_(std::make_unique<LabelView>(*this, parent.Handle())) {}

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
