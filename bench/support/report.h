#pragma once
// Printing figures: each beside its target, and the per-thread breakdown.

#include <string>

#include "bench/support/process_usage.h"

// "name: value unit (target ...: met)"
void PrintFigure(const std::string& name, double value, const std::string& unit, const std::string& target = {},
                 bool met = true);
void PrintThreads(const UsageSnapshot& used);
// True when the capture holds exactly the pattern from position first on.
bool CaptureMatchesPattern(std::uint32_t first, std::uint32_t count);
// Value of "--name N" on the command line, or fallback.
long OptionValue(int argc, char** argv, const std::string& name, long fallback);
