// The client area a framed window gets: its designed outer size less the
// frame, never so little that a control is cut off.

#include "platform/forms/form_window.h"

#include <gtest/gtest.h>

namespace {

// The main window's design: 114 x 131 outside, controls from (16, 8) to (91, 97).
constexpr QSize Outer(114, 131);
const QRect Controls(QPoint(16, 8), QPoint(90, 96));

}  // namespace

TEST(FramedClientSize, KeepsTheOuterSizeWhereTheFrameLeavesRoomAndHoldsTheControlsWhereNot) {
  const struct {
    const char* frame;
    QSize size;  // the frame's width and height, both sides together
    QSize client;
  } cases[] = {
      {"none, as weston 10's window manager reports", {0, 0}, {114, 131}},
      {"openbox's thin border and title bar", {2, 24}, {112, 107}},
      {"the 37-pixel title bar of mutter, gnome-shell and kwin", {0, 37}, {114, 105}},
      {"weston 14's, invisible shadows included", {76, 97}, {107, 105}},
      {"larger than the window itself", {200, 300}, {107, 105}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const QSize client = FramedClientSize(Outer, c.size, Controls);
    EXPECT_EQ(client, c.client);
    EXPECT_TRUE(QRect(QPoint(0, 0), client).contains(Controls));
  }
}

TEST(FramedClientSize, ScalesItsLeastSizeWithTheControls) {
  // At twice the text height the layout doubles, and so does what it needs.
  const QRect doubled(QPoint(32, 16), QPoint(181, 193));
  EXPECT_EQ(FramedClientSize(Outer * 2, {0, 74}, doubled), QSize(228, 210));
  EXPECT_EQ(FramedClientSize(Outer * 2, {0, 0}, doubled), QSize(228, 262));
}

TEST(FramedClientSize, AWindowWithoutControlsKeepsTheOuterSize) {
  EXPECT_EQ(FramedClientSize(Outer, {0, 37}, QRect()), QSize(114, 94));
}
