// What a process holds, read from /proc, for tests that check that resources come back.
#pragma once

#include <string>

#include "process_harness.h"

namespace pelk_it {

// Open descriptors and threads of process `pid` ("self" for this one); -1 when it
// cannot be read.
int openDescriptors(const std::string& pid);
int threadCount(const std::string& pid);
// Waits until process `pid` has at most `most` descriptors open; false when it still
// has more at `deadline`.
bool descriptorsDropTo(const std::string& pid, int most, Clock::time_point deadline);

}  // namespace pelk_it
