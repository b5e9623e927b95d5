// The benchmark groups. Each registers its benchmarks with Google Benchmark and adds
// the figures they feed to the table, and names the call patterns whose wire bytes
// the world must capture before anything runs.
#pragma once

#include <string>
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

// Voluntary context switches and CPU per call on the client and the service, against
// the raw ping-pong.
void registerCpuBenchmarks(std::vector<FigureDefinition>& figures);

// Instructions per call on the client's and the service's path, counted by callgrind,
// against the raw ping-pong; nothing when valgrind is not on PATH.
void registerCallgrindBenchmarks(std::vector<FigureDefinition>& figures);
// The body of --fixed=SIDE/WORKLOAD/BYTES/COUNT: COUNT calls of one side after a
// warm-up, for a run under callgrind; an exit code.
int runFixedCalls(const std::string& fixed);

// "64 B", "4 KiB", "1 MiB".
std::string sizeLabel(size_t bytes);

}  // namespace bench
