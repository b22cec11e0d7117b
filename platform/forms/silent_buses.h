#pragma once
// Keeps the toolkit off a desktop bus that does not answer.
//
// The toolkit reaches the session bus as it starts (Qt 6.8 in the making of
// its application object), and its accessibility bridge, which starts when
// the first widget is given a text, connects to the session bus and to the
// accessibility bus and asks them and the accessibility registry; all of it
// on the window's thread and with no bound on the wait: a connection that is
// accepted and never answered holds it for ever, a call 25 s. So before the
// toolkit starts, each bus that it would reach is asked from here, with a
// short deadline. Where one does not answer, the toolkit is given no session
// bus and no accessibility bus, and the program goes on without
// accessibility, saying so once on standard error.
//
// Call before the toolkit's application object is made.
void KeepToolkitOffSilentBuses();
