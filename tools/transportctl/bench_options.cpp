/*
 * Turns the parsed options of a bench run into one checked value and divides a number of calls
 * among threads. Checks run in a fixed order and stop at the first failure, which fills the error
 * and yields no run, so a caller gets either a complete run or one message. Options that were not
 * given keep the defaults of the run structure. The functions keep no state between calls.
 */
#include "bench_options.h"

#include <array>
#include <cctype>
#include <charconv>

#include "loopback_contract.h"

namespace transportctl {
namespace {

constexpr std::array kBenchOptions = {
        KnownOption{"--name", true},    KnownOption{"--calls", true},
        KnownOption{"--seconds", true}, KnownOption{"--threads", true},
        KnownOption{"--size", true},    KnownOption{"--callback", false},
        KnownOption{"--warmup", true},  KnownOption{"--json", true, true},
        KnownOption{"--plot", true, true},    KnownOption{"--quiet", false},
};

// Round trips go into a histogram of bounded size; this only bounds how long a mistyped
// count runs.
constexpr uint32_t kMaxCalls = 1'000'000'000;
constexpr double kMaxSeconds = 24 * 3600;
constexpr uint32_t kMaxThreads = 256;
// Larger payloads than the runtime's largest transaction fail call by call; this only
// keeps the buffer of a mistyped size from taking all memory.
constexpr uint32_t kMaxSize = 256u << 20;

// Parses `--NAME` as a whole number in [min, max] into `*out` when it was given.
bool wholeNumber(const ParsedOptions& options, const char* name, uint32_t min, uint32_t max,
                 auto* out, InputError* error) {
    auto text = options.value(name);
    // An absent option counts as success and leaves `*out` untouched, which is how the caller's
    // default survives.
    if (!text) return true;
    auto value = parseUnsigned(*text, min, max);
    if (!value) {
        *error = {std::string(name) + " must be a whole number from " + std::to_string(min) +
                  " to " + std::to_string(max) + ", not '" + *text + "'"};
        return false;
    }
    *out = *value;
    return true;
}


// True unless the file name's extension says another format than SVG.
bool namesSvg(const std::string& path) {
    // Only the last path component is examined, so the dot in "run.1/plot" is not taken for an
    // extension.
    const size_t slash = path.rfind('/');
    const std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = file.rfind('.');
    // A name without a dot, or with only a leading one such as ".plot", has no extension and
    // passes.
    if (dot == std::string::npos || dot == 0) return true;
    std::string extension = file.substr(dot + 1);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == "svg";
}

}  // namespace

std::optional<double> parseSeconds(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, failure] = std::from_chars(text.data(), end, value);
    // Requiring the parse to stop at the end rejects trailing text: "5s" stops at the "s".
    if (text.empty() || failure != std::errc() || stop != end) return std::nullopt;
    // Written as a negated range so that NaN, which from_chars accepts as "nan", fails too; every
    // comparison with it is false.
    if (!(value > 0 && value <= kMaxSeconds)) return std::nullopt;
    return value;
}

std::span<const KnownOption> benchOptions() {
    return kBenchOptions;
}

std::optional<BenchOptions> makeBenchOptions(const ParsedOptions& options, InputError* error) {
    BenchOptions run;
    if (!options.positionals.empty()) {
        *error = {"unexpected argument '" + options.positionals.front() + "'"};
        return std::nullopt;
    }
    // A run with seconds set ignores its number of calls, so accepting both would silently drop
    // one.
    if (options.has("--calls") && options.has("--seconds")) {
        *error = {"give --calls or --seconds, not both"};
        return std::nullopt;
    }
    run.name = options.value("--name").value_or(defaultServiceName());
    if (!wholeNumber(options, "--calls", 1, kMaxCalls, &run.calls, error) ||
        !wholeNumber(options, "--threads", 1, kMaxThreads, &run.threads, error) ||
        !wholeNumber(options, "--size", 0, kMaxSize, &run.size, error) ||
        !wholeNumber(options, "--warmup", 0, kMaxCalls, &run.warmup, error)) {
        return std::nullopt;
    }
    if (auto text = options.value("--seconds")) {
        auto seconds = parseSeconds(*text);
        if (!seconds) {
            *error = {"--seconds must be a number of seconds above 0 and up to " +
                      std::to_string(int(kMaxSeconds)) + ", not '" + *text + "'"};
            return std::nullopt;
        }
        run.seconds = *seconds;
    }
    for (const char* name : {"--json", "--plot"}) {
        auto path = options.value(name);
        // An empty path later means that no output was asked for, so an explicitly empty one has
        // to be refused here.
        if (path && path->empty()) {
            *error = {std::string(name) + " needs a file name"};
            return std::nullopt;
        }
        (name[2] == 'j' ? run.jsonPath : run.plotPath) = path.value_or("");
    }
    if (run.jsonPath == "-" && run.plotPath == "-") {
        *error = {"only one of --json and --plot can be - (standard output)"};
        return std::nullopt;
    }
    // "-" contains no dot, so standard output passes this check.
    if (!run.plotPath.empty() && !namesSvg(run.plotPath)) {
        *error = {"--plot writes SVG: name the file .svg (or - for standard output), not '" +
                  run.plotPath + "'"};
        return std::nullopt;
    }
    run.withCallback = options.has("--callback");
    run.quiet = options.has("--quiet");
    return run;
}

uint64_t callsOfThread(uint64_t total, uint32_t threads, uint32_t index) {
    // With 10 calls and 4 threads, 10 / 4 is 2 and the remainder is 2: threads 0 and 1 make 3
    // calls, threads 2 and 3 make 2, which adds up to 10. `threads` must not be 0; the minimum of
    // 1 for --threads ensures that.
    return total / threads + (index < total % threads ? 1 : 0);
}

}  // namespace transportctl
