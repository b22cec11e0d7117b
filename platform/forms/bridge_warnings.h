#pragma once
// Warnings of the toolkit's accessibility bridge that tell a user nothing
// and are kept off standard error; every other message goes on as before:
// - "Could not find accessible on path: ..." (Qt 6.8) and "Accessible
//   invalid: ..." (for an object on its way out; "WARNING Qt AtSpiAdaptor:
//   Accessible invalid: ..." in Qt 6.4): a screen reader asked about an
//   object that is gone, a dialog that closed while it still worked through
//   the notices of its closing, or a cell that an item view of the toolkit's
//   dialogs replaced. The screen reader has its answer (no such object) and
//   drops the object. With Orca 48 they came by the thousand for one Save
//   dialog, with Orca 43 by the hundred for a save over a file.
// - "Subscription string not handled: "Window:Destroy:"": the bridge sends no
//   such events, and says so once a start when Orca 48 asks for them.

// Before the toolkit's application object is created.
void InstallBridgeWarningFilter();
