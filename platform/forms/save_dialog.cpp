#include "platform/forms/save_dialog.h"

bool TSaveDialog::Execute() { return false; }
