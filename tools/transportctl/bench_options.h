// The arguments of `transportctl bench`: what to call, how often and where the results go.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command_line.h"

namespace transportctl {

// One bench run as the command line describes it. A plain value.
struct BenchOptions {
    std::string name;
    // Measured calls over all threads; ignored when `seconds` is set.
    uint64_t calls = 10000;
    // Run for this long instead of a number of calls; 0 when not given.
    double seconds = 0;
    uint32_t threads = 1;
    // Bytes of data1 in every call; data2 stays empty.
    uint32_t size = 64;
    bool withCallback = false;
    // Calls made before measuring, over all threads; not timed and not counted.
    uint64_t warmup = 100;
    std::string jsonPath;
    std::string plotPath;
    // No progress line and no table, only errors (and the files asked for).
    bool quiet = false;
};

// The options `bench` accepts.
std::span<const KnownOption> benchOptions();

// A number of seconds above 0 and up to a day, decimals allowed; nothing otherwise.
std::optional<double> parseSeconds(std::string_view text);

// The run that `options` describe; on failure `*error` names the option and what is
// wrong with it.
std::optional<BenchOptions> makeBenchOptions(const ParsedOptions& options, InputError* error);

// Calls thread `index` of `threads` makes when `total` are shared out: the first
// threads take one more when they do not divide evenly.
uint64_t callsOfThread(uint64_t total, uint32_t threads, uint32_t index);

}  // namespace transportctl
