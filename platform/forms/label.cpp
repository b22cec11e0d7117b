#include "platform/forms/label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "platform/forms/form.h"
#include "platform/forms/label_view.h"

namespace {

constexpr int FrameIntervalMs = 16;  // about the display's refresh

// Tells a screen reader that a label is static text, with its caption as name.
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(LabelView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      return QString::fromStdString(static_cast<const LabelView*>(widget())->Label().Caption());
    }
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* LabelAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("LabelView") && object->isWidgetType()) {
    return new LabelAccessible(static_cast<LabelView*>(object));
  }
  return nullptr;
}

void InstallAccessibleFactoryOnce() {
  static const bool installed = (QAccessible::installFactory(LabelAccessibleFactory), true);
  (void)installed;
}

}  // namespace

LabelView::LabelView(TLabel& label, QWidget* parent) : QWidget(parent), label_(label) {
  InstallAccessibleFactoryOnce();
  // The paint fills the label with the form's background itself, so that the
  // form behind it need not be repainted with it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  frame_.setSingleShot(true);
  frame_.setInterval(FrameIntervalMs);
  connect(&frame_, &QTimer::timeout, this, &LabelView::FrameElapsed);
}

void LabelView::CaptionChanged(bool boundsChanged) {
  if (QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  if (frame_.isActive()) {
    repaintDue_ = true;
    boundsDue_ = boundsDue_ || boundsChanged;
    return;
  }
  if (boundsChanged) label_.ApplyBounds();
  update();
  frame_.start();
}

void LabelView::FrameElapsed() {
  if (!repaintDue_ && !boundsDue_) return;
  if (boundsDue_) label_.ApplyBounds();  // repaints the label by itself
  boundsDue_ = false;
  if (repaintDue_) update();
  repaintDue_ = false;
  frame_.start();
}

void LabelView::paintEvent(QPaintEvent*) {
  repaintDue_ = false;  // this paint shows the caption as it is now
  Qt::Alignment horizontal = Qt::AlignLeft;
  if (label_.Alignment == TAlignment::taRightJustify) horizontal = Qt::AlignRight;
  if (label_.Alignment == TAlignment::taCenter) horizontal = Qt::AlignHCenter;
  QPainter painter(this);
  if (const QWidget* form = parentWidget()) {
    painter.setBrushOrigin(-pos());  // a patterned background lines up with the form's
    painter.fillRect(rect(), form->palette().brush(form->backgroundRole()));
  }
  painter.drawText(rect(), int(horizontal | Qt::AlignTop), QString::fromStdString(label_.Caption()));
}

void LabelView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) label_.FontChanged();
  QWidget::changeEvent(event);
}

TLabel::TLabel(TForm& parent)
    : TControl(parent), view_(std::make_unique<LabelView>(*this, parent.Handle())) {}

TLabel::~TLabel() = default;

QWidget* TLabel::View() const { return view_.get(); }

int TLabel::TextWidth(std::string_view text) {
  if (!advancesKnown_) {
    const QFontMetricsF metrics(view_->font());
    for (std::size_t c = 0; c < advances_.size(); ++c) {
      advances_[c] = metrics.horizontalAdvance(QChar(char16_t(c)));
    }
    advancesKnown_ = true;
  }
  double width = 0;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= advances_.size()) {  // beyond ASCII: let the font lay it out
      return int(std::ceil(QFontMetricsF(view_->font()).horizontalAdvance(QString::fromUtf8(text))));
    }
    width += advances_[code];
  }
  return int(std::ceil(width));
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
