#pragma once
// The toolkit's own floor: a bare Qt 6 window with a plain QLabel whose text
// is set to the next address at the device writer's pace, from a timer on the
// window's thread. What showing a change per frame costs with nothing of ours
// in the way: no serial port, no second thread, no hand-over.

#include <cstdint>

struct BareWindowFigures {
  double cpuPercent = 0;        // the whole process, of one core, over the run
  double wakeUpsPerChange = 0;  // voluntary context switches of the window's thread
  double paintsPerSecond = 0;   // of the label
};

// The label changes once per chunk bytes of total at bytesPerSecond. Makes its
// own application object on the platform the benchmarks use; none may exist.
BareWindowFigures RunBareWindow(std::uint32_t chunk, std::uint32_t total, double bytesPerSecond);
