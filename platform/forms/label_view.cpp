#include "platform/forms/label_view.h"

#include <QEvent>
#include <QPainter>
#include <optional>
#include <string>

#include "platform/forms/label.h"

LabelView::LabelView(TLabel& label, QWidget* parent) : QWidget(parent), label_(label) {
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
