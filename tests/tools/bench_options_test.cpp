/*
 * Checks how benchmark arguments become a BenchOptions and how a total of calls is shared among
 * threads. Each test walks a table of cases and names the current one with SCOPED_TRACE, so a
 * failure tells which row it came from. The option tests go through `parsed`, which joins the
 * parsing of the arguments to the making of the options, so a row need not say which of the two
 * stages refuses it.
 */
#include "bench_options.h"

#include <gtest/gtest.h>

#include <numeric>

#include "joined.h"

namespace transportctl {
namespace {

using transportctl_test::joined;

// makeBenchOptions runs only on what parseOptions accepted, and both report through the one
// `failure`. Its message is copied out on success too, which lets a test check that an accepted
// run left no message.
std::optional<BenchOptions> parsed(const std::vector<std::string>& args, std::string* error) {
    InputError failure;
    std::optional<ParsedOptions> options = parseOptions(args, benchOptions(), false, &failure);
    std::optional<BenchOptions> run;
    if (options) run = makeBenchOptions(*options, &failure);
    *error = failure.message;
    return run;
}

// The extension is taken from the last part of the path, in any letter case: dir.d/P.SVG passes,
// while out.svg/p.pdf is refused. A name without an extension passes, and .hidden counts as one.
// Either option may be - by itself, but not both together.
TEST(BenchOptions, PlotsOnlyToANameThatSaysSvgAndStandardOutputOnce) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
            {{"--plot", "p.svg"}, ""},
            {{"--plot", "dir.d/P.SVG"}, ""},
            {{"--plot", "plot"}, ""},
            {{"--plot", ".hidden"}, ""},
            {{"--plot", "-", "--json", "r.json"}, ""},
            {{"--json", "-", "--plot", "p.svg"}, ""},
            {{"--plot", "p.png"},
             "--plot writes SVG: name the file .svg (or - for standard output), not 'p.png'"},
            {{"--plot", "out.svg/p.pdf"},
             "--plot writes SVG: name the file .svg (or - for standard output), not "
             "'out.svg/p.pdf'"},
            {{"--json", "-", "--plot", "-"},
             "only one of --json and --plot can be - (standard output)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bench " + joined(c.args));
        std::string error;
        EXPECT_EQ(parsed(c.args, &error).has_value(), c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
    }
}

// Accepted rows are compared field by field with `defaults` plus their own changes, so an option
// that disturbs another field fails too. Several refusals sit just outside a range: 0 and 257 for
// --threads, and -1 for --size, whose 0 is accepted.
TEST(BenchOptions, ReadsEveryOptionAndRefusesWhatCannotBeRun) {
    struct Case {
        std::vector<std::string> args;
        // Empty when the arguments must be refused.
        std::optional<BenchOptions> expected;
        // Text the message must contain; accepted rows leave it empty and it is not read for them.
        std::string errorPart = "";
    };
    BenchOptions defaults;
    defaults.name = "vendor.pelk.hardware.transport.ITransport/default";
    // Changes a copy, so one row's changes do not leak into the next.
    auto with = [&](auto change) {
        BenchOptions run = defaults;
        change(run);
        return run;
    };
    const Case cases[] = {
            {{}, defaults},
            {{"--calls", "5", "--threads", "8", "--size", "0", "--warmup", "0"},
             with([](BenchOptions& r) { r.calls = 5, r.threads = 8, r.size = 0, r.warmup = 0; })},
            {{"--seconds", "0.5", "--callback", "--quiet", "--name", "x/y"},
             with([](BenchOptions& r) {
                 r.seconds = 0.5, r.withCallback = true, r.quiet = true, r.name = "x/y";
             })},
            {{"--json", "r.json", "--plot=r.svg"},
             with([](BenchOptions& r) { r.jsonPath = "r.json", r.plotPath = "r.svg"; })},
            {{"--calls", "5", "--seconds", "1"}, std::nullopt, "not both"},
            {{"--calls", "0"}, std::nullopt, "--calls must be a whole number from 1"},
            {{"--calls", "1e3"}, std::nullopt, "--calls"},
            {{"--threads", "0"}, std::nullopt, "--threads must be a whole number from 1 to 256"},
            {{"--threads", "257"}, std::nullopt, "--threads"},
            {{"--size", "-1"}, std::nullopt, "--size"},
            {{"--seconds", "0"}, std::nullopt, "--seconds must be a number of seconds above 0"},
            {{"--seconds", "-2"}, std::nullopt, "--seconds"},
            {{"--seconds", "1s"}, std::nullopt, "--seconds"},
            {{"--json", ""}, std::nullopt, "--json needs a file name"},
            {{"--plot"}, std::nullopt, "--plot needs a value"},
            {{"fast"}, std::nullopt, "unexpected argument 'fast'"},
            {{"--async"}, std::nullopt, "unknown option --async"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bench " + joined(c.args));
        std::string error;
        std::optional<BenchOptions> run = parsed(c.args, &error);
        // An assertion rather than an expectation: past this point a run that exists implies an
        // expected one, which the comparisons below dereference.
        ASSERT_EQ(run.has_value(), c.expected.has_value()) << error;
        if (!run) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(run->name, c.expected->name);
        EXPECT_EQ(run->calls, c.expected->calls);
        EXPECT_EQ(run->seconds, c.expected->seconds);
        EXPECT_EQ(run->threads, c.expected->threads);
        EXPECT_EQ(run->size, c.expected->size);
        EXPECT_EQ(run->withCallback, c.expected->withCallback);
        EXPECT_EQ(run->warmup, c.expected->warmup);
        EXPECT_EQ(run->jsonPath, c.expected->jsonPath);
        EXPECT_EQ(run->plotPath, c.expected->plotPath);
        EXPECT_EQ(run->quiet, c.expected->quiet);
    }
}

// Every thread gets the quotient, and the first threads get one more each until the remainder is
// used up. 10 calls on 3 threads are 3 each with 1 over, so 4, 3, 3; 100,000,000 on 7 are
// 14,285,714 each with 2 over, so the first two get 14,285,715. With fewer calls than threads, the
// last threads get 0.
TEST(CallsOfThread, SharesOutEveryCallWithTheFirstThreadsTakingTheRest) {
    struct Case {
        uint64_t total;
        uint32_t threads;
        std::vector<uint64_t> shares;
    };
    const Case cases[] = {
            {10, 1, {10}},
            {10, 3, {4, 3, 3}},
            {2, 4, {1, 1, 0, 0}},
            {0, 2, {0, 0}},
            {100'000'000,
             7,
             {14285715, 14285715, 14285714, 14285714, 14285714, 14285714, 14285714}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " calls on " + std::to_string(c.threads) +
                     " threads");
        std::vector<uint64_t> shares;
        for (uint32_t i = 0; i < c.threads; ++i)
            shares.push_back(callsOfThread(c.total, c.threads, i));
        EXPECT_EQ(shares, c.shares);
        // Also catches a row whose own shares do not add up to its total.
        EXPECT_EQ(std::accumulate(shares.begin(), shares.end(), uint64_t(0)), c.total);
    }
}

}  // namespace
}  // namespace transportctl
