#pragma once
// A label: a line of text that sizes itself to the text. Setting the caption is
// cheap enough to do for every received byte: it allocates nothing and lays
// nothing out; the width comes from cached glyphs, and the paint and the
// screen reader's notice are held to the display's pace.

#include <memory>
#include <string>
#include <string_view>

#include "platform/forms/control.h"
#include "platform/forms/label_glyphs.h"

class LabelView;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TControl {
 public:
  explicit TLabel(ControlParent& parent);
  ~TLabel() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view caption);

  // Right-justified, an auto-sized label keeps its right edge and grows left.
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool AutoSize = true;

  QWidget* View() const override;

 private:
  friend class LabelView;
  int TextWidth(std::string_view text);

  std::unique_ptr<LabelView> view_;
  std::string caption_;
  LabelGlyphs glyphs_;
};
