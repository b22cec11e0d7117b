#include "platform/forms/form.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

#include "platform/forms/control.h"
#include "platform/forms/error_report.h"
#include "platform/forms/form_accessible.h"
#include "platform/forms/form_window.h"
#include "platform/forms/label.h"

TForm::TForm() : window_(std::make_unique<FormWindow>(*this)) {}

TForm::~TForm() = default;

QWidget* TForm::Handle() const { return window_.get(); }

void TForm::SetBounds(int left, int top, int width, int height) {
  bounds_ = QRect(left, top, width, height);
  window_->move(left, top);
  window_->SetOuterSize(bounds_.size());
}

void TForm::SetCaption(const std::string& caption) { window_->setWindowTitle(QString::fromStdString(caption)); }

namespace {

// "MS Sans Serif" has no Linux build. DejaVu Sans Condensed at the same pixel
// size, narrowed to 83 %, has its metrics: a text height of 13, "Address:" 41
// pixels wide, digits 6 and the widest of the letters A to F 7 (unnarrowed, a
// "D" takes 8 and "DDDD" would run into "Address:").
QFont ToolkitFont(const TFont& font) {
  QFont qfont(QString::fromStdString(font.Name));
  if (font.Name == "MS Sans Serif") {
    qfont.setFamily(QStringLiteral("DejaVu Sans Condensed"));
    qfont.setStretch(83);
  }
  qfont.setPixelSize(font.Height);
  // Whole-pixel advances keep the tight designed layout the same everywhere.
  qfont.setHintingPreference(QFont::PreferFullHinting);
  return qfont;
}

}  // namespace

void TForm::SetFont(const TFont& font) { window_->setFont(ToolkitFont(font)); }

void TForm::SetAccessibleStatus(const std::vector<const TLabel*>& labels) {
  std::vector<QWidget*> views;
  for (const TLabel* label : labels) views.push_back(label->View());
  status_.reset();  // one status bar a form
  status_ = std::make_unique<FormStatus>(*window_, views);
}

void TForm::Loaded() {
  // A stand-in font of another text height scales the layout with it, and the
  // window grows too, so that nothing is cut off.
  const int textHeight = QFontMetrics(window_->font()).height();
  if (textHeight == DesignedTextHeight) return;
  for (TControl* control : Controls()) control->ScaleBy(textHeight, DesignedTextHeight);
  auto scale = [&](int value) { return value * textHeight / DesignedTextHeight; };
  SetBounds(bounds_.x(), bounds_.y(), scale(bounds_.width()), scale(bounds_.height()));
}

void TForm::DoCreate() {
  if (OnCreate) RunHandler([this] { OnCreate(this); });
}

void TForm::ApplyTabOrder() {
  std::vector<TControl*> stops;
  for (TControl* control : Controls()) {
    if (control->TabOrder >= 0) stops.push_back(control);
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
  for (std::size_t i = 1; i < stops.size(); ++i) {
    QWidget::setTabOrder(stops[i - 1]->View(), stops[i]->View());
  }
  // The first tab stop takes the focus when the window becomes active.
  if (!stops.empty() && window_->focusWidget() == nullptr) stops.front()->View()->setFocus();
}

void TForm::Show() {
  ApplyTabOrder();
  window_->show();
}

void TForm::Hide() { window_->hide(); }

bool TForm::Visible() const { return window_->isVisible(); }

void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) {
    try {
      OnClose(this, action);
    } catch (...) {
      HandleException();
      return;
    }
  }
  if (action == TCloseAction::caNone) return;
  if (closeEnds_) {
    closeEnds_();
  } else {
    Hide();
  }
}
