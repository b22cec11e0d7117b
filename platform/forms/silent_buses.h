#pragma once
// Keeps the toolkit off a desktop bus that does not answer.
//
// The toolkit's accessibility bridge starts when the first widget is given a
// text, on the window's thread, and there connects to the session bus and to
// the accessibility bus and asks them and the accessibility registry with no
// bound on the wait: a connection that is accepted and never answered holds
// it for ever, a call 25 s. So before the first window is made, each bus that
// the bridge would reach is asked from here, with a short deadline. Where one
// does not answer, the toolkit is given no session bus and no accessibility
// bus, and the program goes on without accessibility, saying so once on
// standard error.
//
// Call once the toolkit has connected to the display and before any widget
// exists.
void KeepToolkitOffSilentBuses();
