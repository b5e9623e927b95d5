// The driver of a fuzz target outside libFuzzer: feeds every file of the directories
// (or files) named on the command line through the target once, in name order, and
// fails when one of them makes the target fail. A missing directory has no inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& where) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_regular_file(where, error)) return {where};
    for (const auto& entry : std::filesystem::directory_iterator(where, error)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& path : inputsOf(argv[i])) {
            std::ifstream file(path, std::ios::binary);
            std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), {}};
            if (!file.good() && !file.eof()) {
                fprintf(stderr, "replay: cannot read %s\n", path.c_str());
                return 1;
            }
            fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), data.size());
            if (LLVMFuzzerTestOneInput(data.data(), data.size()) != 0) {
                fprintf(stderr, "replay: %s was refused by the target\n", path.c_str());
                return 1;
            }
            ++count;
        }
    }
    fprintf(stderr, "replay: %zu inputs, none failed\n", count);
    return 0;
}
