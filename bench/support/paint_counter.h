#pragma once
// Counts the paints of a widget and the backing-store syncs of its window,
// to see how often the display work really runs.

#include <QEvent>
#include <QObject>
#include <QWidget>

class PaintCounter : public QObject {
 public:
  PaintCounter(QWidget& label, QWidget& window) : label_(label), window_(window) {
    label_.installEventFilter(this);
    window_.installEventFilter(this);
  }
  ~PaintCounter() override {
    label_.removeEventFilter(this);
    window_.removeEventFilter(this);
  }
  long LabelPaints() const { return labelPaints_; }
  long WindowSyncs() const { return windowSyncs_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &label_ && event->type() == QEvent::Paint) ++labelPaints_;
    if (watched == &window_ && event->type() == QEvent::UpdateRequest) ++windowSyncs_;
    return false;
  }

 private:
  QWidget& label_;
  QWidget& window_;
  long labelPaints_ = 0;
  long windowSyncs_ = 0;
};
