// pelk_bench: the project's benchmarks, each figure beside a baseline measured in the
// same run, printed as a table of figures and ratios (scripts/bench.sh builds and runs
// it). The binary is also its own service processes, started with a role argument.
//
//   pelk_bench [--json=FILE] [--label=TEXT] [Google Benchmark flags]
//   pelk_bench --fixed=SIDE/WORKLOAD/BYTES/COUNT
//
// Google Benchmark's progress goes to standard error, the table to standard output;
// --json writes the same table as JSON, with `--label` (say, the commit) in it.
// --fixed makes COUNT calls of one side (binder or raw) and nothing else: the run the
// instruction counts are taken from under callgrind.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "figures.h"
#include "world.h"

namespace {

struct Options {
    std::string json;
    std::string label;
    std::string fixed;
};

// Takes this program's own flags out of argv, leaving Google Benchmark's.
Options takeOptions(int* argc, char** argv) {
    Options options;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (strncmp(argv[i], "--json=", 7) == 0) {
            options.json = argv[i] + 7;
        } else if (strncmp(argv[i], "--label=", 8) == 0) {
            options.label = argv[i] + 8;
        } else if (strncmp(argv[i], "--fixed=", 8) == 0) {
            options.fixed = argv[i] + 8;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        if (bench::RoleMain role = bench::serviceRole(argv[1])) return role(argc, argv);
    }
    const Options options = takeOptions(&argc, argv);
    if (!options.fixed.empty()) return bench::runFixedCalls(options.fixed);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    if (!bench::startWorld(bench::ipcPatterns())) return 1;
    std::vector<bench::FigureDefinition> figures;
    bench::registerIpcBenchmarks(figures);
    bench::registerInProcessBenchmarks(figures);
    bench::registerCpuBenchmarks(figures);
    bench::registerMemoryBenchmarks(figures);
    bench::registerCallgrindBenchmarks(figures);
    bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const std::vector<bench::FigureRow> rows = bench::buildTable(figures, collector, bench::world());
    bench::stopWorld();

    int met = 0;
    int missed = 0;
    int failed = 0;
    for (const bench::FigureRow& row : rows) {
        if (!row.error.empty()) ++failed;
        if (row.met) ++(*row.met ? met : missed);
    }
    printf("\npelk_bench on %ld cores; every ratio is figure / baseline, both from this run\n\n",
           sysconf(_SC_NPROCESSORS_ONLN));
    bench::printTable(stdout, rows);
    printf("\ntargets: %d met, %d missed%s\n", met, missed,
           failed ? (", " + std::to_string(failed) + " figures failed").c_str() : "");
    if (!options.json.empty() && !bench::writeJson(options.json, rows, options.label)) {
        fprintf(stderr, "pelk_bench: cannot write %s\n", options.json.c_str());
        return 1;
    }
    return failed ? 1 : 0;
}
