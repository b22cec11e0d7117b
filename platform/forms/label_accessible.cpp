#include "platform/forms/label_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>

#include "platform/forms/form_accessible.h"
#include "platform/forms/label.h"
#include "platform/forms/label_view.h"

namespace {

// Static text, with its caption as name and as text; inside its form's
// status bar when the form puts it there. Screen readers read a status bar's
// labels by their text where a label offers one (Orca 48 reads nothing else),
// and by their names otherwise (Orca 43).
class LabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit LabelAccessible(LabelView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return Caption();
    return QAccessibleWidget::text(kind);
  }
  QAccessibleInterface* parent() const override {
    if (FormStatus* status = FormStatus::Holding(*widget())) return QAccessible::queryAccessibleInterface(status);
    return QAccessibleWidget::parent();
  }

  // The text: the caption, read only, with no caret and no selection.
  QString text(int startOffset, int endOffset) const override {
    const QString caption = Caption();
    if (startOffset < 0 || endOffset < startOffset || endOffset > caption.size()) return {};
    return caption.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return int(Caption().size()); }
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  int selectionCount() const override { return 0; }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }
  // Where a character is on the screen, as the label paints the caption.
  QRect characterRect(int offset) const override {
    const QString caption = Caption();
    if (offset < 0 || offset >= caption.size()) return {};
    const QFontMetricsF metrics(widget()->font());
    const double left = TextLeft(metrics, caption) + metrics.horizontalAdvance(caption.left(offset));
    const QRectF character(left, 0, metrics.horizontalAdvance(caption.mid(offset, 1)), metrics.height());
    return character.toAlignedRect().translated(widget()->mapToGlobal(QPoint(0, 0)));
  }
  int offsetAtPoint(const QPoint& point) const override {
    for (int offset = 0; offset < characterCount(); ++offset) {
      if (characterRect(offset).contains(point)) return offset;
    }
    return -1;
  }

 private:
  QString Caption() const { return QString::fromStdString(View().Label().Caption()); }
  const LabelView& View() const { return *static_cast<const LabelView*>(widget()); }
  double TextLeft(const QFontMetricsF& metrics, const QString& caption) const {
    const double free = widget()->width() - metrics.horizontalAdvance(caption);
    if (View().Label().Alignment == TAlignment::taRightJustify) return free;
    if (View().Label().Alignment == TAlignment::taCenter) return free / 2;
    return 0;
  }
};

// Null for any other class leaves the object to the toolkit's other factories.
QAccessibleInterface* LabelAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("LabelView") && object->isWidgetType()) {
    return new LabelAccessible(static_cast<LabelView*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallLabelAccessibleFactory() {
  QAccessible::removeFactory(LabelAccessibleFactory);  // once at a time
  QAccessible::installFactory(LabelAccessibleFactory);
}
