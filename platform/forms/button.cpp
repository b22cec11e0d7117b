#include "platform/forms/button.h"

#include "platform/forms/button_view.h"
#include "platform/forms/error_report.h"

TButton::TButton(ControlParent& parent) : TControl(parent), view_(std::make_unique<ButtonView>(parent.Handle())) {
  view_->setAutoDefault(false);
  QObject::connect(view_.get(), &QPushButton::clicked, [this] {
    if (OnClick) RunHandler([this] { OnClick(this); });
  });
}

TButton::~TButton() = default;

QWidget* TButton::View() const { return view_.get(); }

std::string TButton::Caption() const { return view_->text().toStdString(); }

void TButton::SetCaption(const std::string& caption) { view_->setText(QString::fromStdString(caption)); }

void TButton::Click() { view_->click(); }
