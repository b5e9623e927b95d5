// The benchmark groups. Each registers its benchmarks with Google Benchmark and adds
// the figures they feed to the table, and names the call patterns whose wire bytes
// the world must capture before anything runs.
#pragma once

#include <vector>

#include "figures.h"
#include "world.h"

namespace bench {

// W1 (a call), W2 (a call with a nested callback), W3 (8 threads on one proxy), each
// against the raw ping-pong of the same bytes.
void registerIpcBenchmarks(std::vector<FigureDefinition>& figures);
std::vector<Pattern> ipcPatterns();

// A proxy on a binder of this process and the local object through fromBinder,
// against direct virtual calls.
void registerInProcessBenchmarks(std::vector<FigureDefinition>& figures);

// Heap allocations per call on the client and the service, and resident memory
// after 10 000 and 1 000 000 calls, against the raw ping-pong.
void registerMemoryBenchmarks(std::vector<FigureDefinition>& figures);

// "64 B", "4 KiB", "1 MiB".
std::string sizeLabel(size_t bytes);

}  // namespace bench
