// The designed geometry, built once per display setting (the build names the
// fixture after it): what a user sees must hold at every pixel density.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <cmath>
#include <string>

#include "tests/app/main_window_fixture.h"

#if !defined(GEOMETRY_FIXTURE) || !defined(SCALE_FACTOR)
#error "the build names the fixture and its scale factor"
#endif

namespace {

QRect BoundsOf(const TControl& control) {
  return QRect(control.Left(), control.Top(), control.Width(), control.Height());
}

// The text's ink lies inside the label's own rectangle, where the label draws it.
bool InkInside(const TLabel& label) {
  const QFontMetricsF metrics(label.View()->font());
  const QString text = QString::fromStdString(label.Caption());
  const double width = label.View()->width();
  const double origin =
      label.Alignment == TAlignment::taRightJustify ? width - metrics.horizontalAdvance(text) : 0;
  const QRectF ink = metrics.tightBoundingRect(text).translated(origin, metrics.ascent());
  return ink.left() >= 0 && ink.right() <= width && ink.top() >= 0 && ink.bottom() <= label.View()->height();
}

}  // namespace

class GEOMETRY_FIXTURE : public MainWindowTest {
 protected:
  void SetUp() override {
    // Read when the application starts, as a desktop session would set it.
    qputenv("QT_SCALE_FACTOR", SCALE_FACTOR);
    MainWindowTest::SetUp();
    ASSERT_EQ(qApp->devicePixelRatio(), QByteArray(SCALE_FACTOR).toDouble());
    CreateMainForm();
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
  }
};

TEST_F(GEOMETRY_FIXTURE, TheWindowOpensAtItsDesignedPlaceAndOuterSize) {
  // The offscreen platform reports a frame, as a window manager does: the
  // outer size is kept, and the client area gives up what the frame takes.
  ASSERT_NE(Window()->frameGeometry(), Window()->geometry());
  EXPECT_EQ(Window()->frameGeometry(), QRect(211, 165, 114, 131));
  EXPECT_EQ(Window()->windowTitle().toStdString(), "Portgrab");
}

TEST_F(GEOMETRY_FIXTURE, TheControlsKeepTheirDesignedBounds) {
  EXPECT_EQ(View(*Form1->Label1)->pos(), QPoint(16, 8));
  EXPECT_EQ(View(*Form1->Button1)->geometry(), QRect(16, 32, 75, 25));
  EXPECT_EQ(View(*Form1->Button2)->geometry(), QRect(16, 72, 75, 25));
  for (const TLabel* label : {Form1->Label1.get(), Form1->Label2.get()}) {
    EXPECT_EQ(View(*label)->y(), 8);
    EXPECT_GE(View(*label)->height(), std::ceil(QFontMetricsF(View(*label)->font()).height()));
  }
}

TEST_F(GEOMETRY_FIXTURE, TheAddressKeepsItsRightEdgeAndGrowsLeft) {
  const struct {
    std::uint32_t count;
    const char* text;
  } cases[] = {{0, "0000"}, {65535, "FFFF"}, {65536, "10000"}};
  int widthOfFourDigits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FillTo(c.count);
    ASSERT_EQ(Form1->Label2->Caption(), c.text);
    ASSERT_TRUE(ViewsSettled());
    const QRect bounds = View(*Form1->Label2)->geometry();
    EXPECT_EQ(bounds.x() + bounds.width(), 89);
    EXPECT_TRUE(InkInside(*Form1->Label2));
    if (c.count == 0) widthOfFourDigits = bounds.width();
    if (c.count == 65536) {
      EXPECT_GT(bounds.width(), widthOfFourDigits);
    }
  }
}

TEST_F(GEOMETRY_FIXTURE, TheLabelsNeverOverlapForAnyAddress) {
  EXPECT_TRUE(InkInside(*Form1->Label1));
  const QRect label1 = BoundsOf(*Form1->Label1);
  int overlaps = 0;
  for (std::uint32_t count = 0; count <= 65536; ++count) {
    FillTo(count);
    const QRect label2 = BoundsOf(*Form1->Label2);
    if (label1.intersects(label2) || label2.right() + 1 != 89) {
      if (++overlaps < 5)
        ADD_FAILURE() << Form1->Label2->Caption() << " at " << label2.x() << ".." << label2.right();
    }
  }
  EXPECT_EQ(overlaps, 0);
  ASSERT_TRUE(ViewsSettled());  // the widest address, as shown
  EXPECT_FALSE(View(*Form1->Label1)->geometry().intersects(View(*Form1->Label2)->geometry()));
}

TEST_F(GEOMETRY_FIXTURE, NothingIsCutOff) {
  const QRect client = Window()->rect();
  for (const TControl* control : Form1->Controls()) {
    EXPECT_TRUE(client.contains(View(*control)->geometry())) << control->Name;
  }
  for (const TButton* button : {Form1->Button1.get(), Form1->Button2.get()}) {
    const QFontMetricsF metrics(View(*button)->font());
    const QRectF ink = metrics.tightBoundingRect(QString::fromStdString(button->Caption()));
    EXPECT_LT(ink.width(), View(*button)->width() - 8) << button->Name;  // room for the frame
    EXPECT_LT(ink.height(), View(*button)->height() - 4) << button->Name;
  }
}

// Pictures for a person to look at, in <build>/screenshots: at start, and with
// the widest address. The address must stand apart from "Address:" on screen.
TEST_F(GEOMETRY_FIXTURE, Screenshots) {
  const QString folder = QStringLiteral(SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(folder));
  const qreal ratio = Window()->devicePixelRatioF();
  const QSize expectedSize(qRound(Window()->width() * ratio), qRound(Window()->height() * ratio));

  for (const std::uint32_t count : {0u, 65536u}) {
    FillTo(count);
    ASSERT_TRUE(ViewsSettled());
    const QImage shot = Window()->grab().toImage();
    const QString path = folder + QStringLiteral("/main_window_%1_%2.png")
                                      .arg(QStringLiteral(SCREENSHOT_TAG), count == 0 ? "start" : "full");
    ASSERT_TRUE(shot.save(path));
    const QImage saved(path);
    ASSERT_EQ(saved.size(), expectedSize) << path.toStdString();

    // Columns of the label row that hold ink, from Label1's left to Label2's right.
    const QColor face = saved.pixelColor(1, 1);
    auto inked = [&](int column) {
      for (int y = qRound(8 * ratio); y < qRound(21 * ratio); ++y) {
        const QColor c = saved.pixelColor(column, y);
        if (std::abs(c.lightness() - face.lightness()) > 60) return true;
      }
      return false;
    };
    const int address = qRound(View(*Form1->Label2)->x() * ratio);
    int lastInkOfCaption = -1;
    for (int x = qRound(16 * ratio); x < address; ++x) {
      if (inked(x)) lastInkOfCaption = x;
    }
    int firstInkOfAddress = -1;
    for (int x = address; x < qRound(89 * ratio) && firstInkOfAddress < 0; ++x) {
      if (inked(x)) firstInkOfAddress = x;
    }
    EXPECT_GT(lastInkOfCaption, qRound(40 * ratio)) << "\"Address:\" drawn";
    EXPECT_GE(firstInkOfAddress, 0) << "the address drawn";
    EXPECT_GT(firstInkOfAddress - lastInkOfCaption, 1) << "a blank column between them";
  }
}
