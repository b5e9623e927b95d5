/*
 * Ends the process with a message when a target finds a fault, and writes or checks a target's
 * seed files when the environment asks.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace pelk_fuzz {
namespace {

// Standard error as it was when the program was loaded, before libFuzzer's
// -close_fd_mask silences the target's own.
FILE* const gReport = [] {
    // The duplicate keeps its own descriptor, so closing or redirecting descriptor 2 later does
    // not silence it.
    int fd = dup(2);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    return f ? f : stderr;
}();

}  // namespace

void fail(const char* what) {
    fprintf(gReport, "fuzz: %s\n", what);
    // abort need not flush stdio buffers, so the message could be lost without this.
    fflush(gReport);
    abort();
}

void writeSeedsIfAsked(const std::vector<Seed>& seeds) {
    // The check comes first, so it wins when both variables are set. An empty value counts as
    // unset.
    if (const char* dir = getenv("PELK_FUZZ_CHECK_SEEDS"); dir && *dir) {
        for (const Seed& seed : seeds) {
            const std::string path = std::string(dir) + "/" + seed.name;
            std::ifstream file(path, std::ios::binary);
            std::vector<uint8_t> held{std::istreambuf_iterator<char>(file), {}};
            // A file that did not open reads as no bytes, so without the is_open test a missing
            // file would match an empty seed.
            if (!file.is_open() || held != seed.data) {
                fprintf(stderr,
                        "fuzz: the seed %s is not what the target writes; write the seeds again "
                        "with PELK_FUZZ_WRITE_SEEDS=%s and the target's replayer\n",
                        path.c_str(), dir);
                exit(1);
            }
        }
        fprintf(stderr, "fuzz: %zu seeds in %s are as the target writes them\n", seeds.size(), dir);
        exit(0);
    }
    const char* dir = getenv("PELK_FUZZ_WRITE_SEEDS");
    if (dir == nullptr || *dir == '\0') return;
    for (const Seed& seed : seeds) {
        const std::string path = std::string(dir) + "/" + seed.name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(seed.data.data()), std::streamsize(seed.data.size()));
        if (!file) {
            fprintf(stderr, "fuzz: cannot write the seed %s\n", path.c_str());
            exit(1);
        }
    }
    fprintf(stderr, "fuzz: wrote %zu seeds to %s\n", seeds.size(), dir);
    exit(0);
}

}  // namespace pelk_fuzz
