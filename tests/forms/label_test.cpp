// The label: what it paints, and that its repaints keep to the display's pace
// while its caption changes.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/label.h"
#include "tests/forms/forms_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A form with an address label as the main window has it.
class LabelForm : public TForm {
 public:
  LabelForm() {
    SetBounds(100, 120, 114, 131);
    SetFont({"MS Sans Serif", 11});
    Address = std::make_unique<TLabel>(*this);
    Address->Alignment = TAlignment::taRightJustify;
    Address->SetBounds(65, 8, 24, 13);
    Address->SetCaption("0000");
  }
  std::unique_ptr<TLabel> Address;
};

// A caption as it stood when a paint event arrived, not text read back from the pixels.
struct Shown {
  std::string text;
  Clock::time_point at;
};

class PaintRecorder : public QObject {
 public:
  // An event filter sees the paint event before the view does. The label is held by reference and
  // must outlive any paint that is recorded.
  PaintRecorder(QWidget& view, const TLabel& label) : label_(label) { view.installEventFilter(this); }
  std::vector<Shown> paints;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) paints.push_back({label_.Caption(), Clock::now()});
    // False passes the event on, so the view still paints itself.
    return false;
  }

 private:
  const TLabel& label_;
};

class LabelTest : public FormsTest {
 protected:
  // The order matters: the form needs the application, and the recorder needs the form's view. An
  // unexposed window may get no paint events, so the exposure is awaited first.
  void SetUp() override {
    FormsTest::SetUp();
    Application->CreateForm(form_);
    form_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_->Handle()));
    paints_ = std::make_unique<PaintRecorder>(*View(), *form_->Address);
    ProcessFor(std::chrono::milliseconds(40));  // what start-up showed is behind us
    // Tests count paints from zero, so those of start-up are dropped.
    paints_->paints.clear();
  }
  void TearDown() override {
    // The recorder refers to a label of the form, so it goes before the application that destroys
    // the form.
    paints_.reset();
    FormsTest::TearDown();
  }

  QWidget* View() const { return form_->Address->View(); }
  std::vector<Shown>& Paints() { return paints_->paints; }

  static void ProcessFor(std::chrono::milliseconds span) {
    QDeadlineTimer deadline(span);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  static bool ProcessUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(std::chrono::seconds(10));
    // The condition is tested before the deadline, so a result that arrives in the last pass still
    // counts.
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
  }
  bool Painted(const std::string& text) {
    // Looks at the latest paint only; captions painted on the way to it don't matter.
    return ProcessUntil([&] { return !Paints().empty() && Paints().back().text == text; });
  }

  static std::string Hex(unsigned count) {
    char text[16];
    // Pads to four upper-case digits, so 256 becomes "0100"; larger numbers simply grow longer.
    std::snprintf(text, sizeof text, "%04X", count);
    return text;
  }

  LabelForm* form_ = nullptr;
  std::unique_ptr<PaintRecorder> paints_;
};

}  // namespace

TEST_F(LabelTest, ABurstOfCaptionsIsPaintedOnceWithTheLastOfThem) {
  // The event loop doesn't run between these calls, so all 256 captions are set before a paint can
  // happen, and the one paint shows "0100".
  for (unsigned count = 1; count <= 256; ++count) form_->Address->SetCaption(Hex(count));
  ASSERT_TRUE(Painted("0100"));
  ProcessFor(std::chrono::milliseconds(50));  // nothing changed: nothing more
  EXPECT_EQ(Paints().size(), 1u);
}

TEST_F(LabelTest, ACaptionSetWithinAFrameIsPaintedWhenItEnds) {
  form_->Address->SetCaption("0001");
  ASSERT_TRUE(Painted("0001"));
  const auto firstPainted = Paints().back().at;
  form_->Address->SetCaption("0002");
  ASSERT_TRUE(Painted("0002"));
  // Only a lower bound is checked: a loaded machine may paint later, but never sooner than about a
  // frame.
  EXPECT_GE(Paints().back().at - firstPainted, std::chrono::milliseconds(15));
}

TEST_F(LabelTest, TheCachedGlyphsPaintWhatATextLayoutPaints) {
  const QWidget* face = form_->Handle();
  // The first captions after "0001" cover all sixteen hex digits; "10000" needs a wider label, and
  // "Größe" has characters of more than one byte. Each differs from the one before, so a paint
  // recorded with the new text can't be an old one.
  for (const std::string caption :
       {"0001", "0123", "4567", "89AB", "CDEF", "FFFF", "AFAF", "10000", "FA7D", "Address:", "Größe"}) {
    form_->Address->SetCaption(caption);
    ASSERT_TRUE(ProcessUntil([&] { return !Paints().empty() && Paints().back().text == caption; })) << caption;
    // The view may take its new width later than the caption, and a grab before that would have
    // the wrong size.
    ASSERT_TRUE(ProcessUntil([&] { return View()->width() == form_->Address->Width(); })) << caption;
    const QImage shown = View()->grab().toImage();
    // Takes size, format and pixel ratio from the grab, because the two images are compared pixel
    // by pixel without tolerance.
    QImage laidOut(shown.size(), shown.format());
    laidOut.setDevicePixelRatio(shown.devicePixelRatio());
    {
      // The block ends the painter before the image is compared.
      QPainter painter(&laidOut);
      // Shifts the brush to the parent's corner, so a patterned background would line up with the
      // one behind the label.
      painter.setBrushOrigin(-View()->pos());
      painter.fillRect(View()->rect(), face->palette().brush(face->backgroundRole()));
      // Each character at its own advance: the width the label sizes itself to.
      QFont unkerned = View()->font();
      unkerned.setKerning(false);
      painter.setFont(unkerned);
      painter.drawText(View()->rect(), Qt::AlignRight | Qt::AlignTop, QString::fromStdString(caption));
    }
    EXPECT_TRUE(shown == laidOut) << caption;
  }
}

TEST_F(LabelTest, AScreenReaderReadsTheCaptionAsTheNameInEveryApplicationOfTheProcess) {
  // The toolkit forgets how to read our labels when its application object
  // goes; a second one, as tests and benchmarks create, must still read them.
  auto nameOf = [](const TLabel& label) {
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(label.View());
    // A missing interface gives "(none)", which fails the comparison with a readable text instead
    // of a crash.
    return readable != nullptr ? readable->text(QAccessible::Name).toStdString() : std::string("(none)");
  };
  form_->Address->SetCaption("0A0B");
  EXPECT_EQ(nameOf(*form_->Address), "0A0B");
  // Qt allows one application object at a time, so the first has to go before the second is made.
  DestroyApplication();

  LabelForm* again = nullptr;  // outlives the application, which clears it
  int argc = 1;
  char arg0[] = "forms_test";
  char* argv[] = {arg0, nullptr};
  // Qt keeps references to argc and argv, so they are declared before the application and outlive
  // it.
  TApplication second(argc, argv);
  Application->CreateForm(again);
  again->Address->SetCaption("FFFF");
  EXPECT_EQ(nameOf(*again->Address), "FFFF");
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(again->Handle());
  ASSERT_NE(window, nullptr);
  // The form's own window must still be read as a window beside the custom reading of labels.
  EXPECT_EQ(window->role(), QAccessible::Window);
}
