#pragma once
// The save-file dialog component.

#include <string>

#include "platform/base/classes.h"

class TSaveDialog : public TComponent {
 public:
  // The longest path the dialog confirms (its name buffer holds 260 characters
  // with the terminator); the dialog refuses a longer one and stays open.
  static constexpr int MaxPathLength = 259;

  // Offered as the name each time the dialog opens; the path confirmed last.
  std::string FileName;
  // Shows the dialog modally: true with FileName a full path once a name is
  // confirmed, false when cancelled, closed or failed. An existing file is
  // confirmed without a question. A file name longer than its folder allows
  // is refused like a path that is too long, with a word why. Handed-over
  // calls run while it is open.
  bool Execute();
};
