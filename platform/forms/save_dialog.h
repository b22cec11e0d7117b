#pragma once
// The save-file dialog component.

#include <string>

#include "platform/forms/classes.h"

class TSaveDialog : public TComponent {
 public:
  // Offered as the name each time the dialog opens; the path confirmed last.
  std::string FileName;
  // Shows the dialog modally: true with FileName a full path once a name is
  // confirmed, false when cancelled, closed or failed.
  bool Execute();
};
