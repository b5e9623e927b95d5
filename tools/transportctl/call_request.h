// The arguments of `transportctl call`, turned into one invokeCmd.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"

namespace transportctl {

// The one invokeCmd that `call` makes, and how it waits. A plain value.
struct CallRequest {
    std::vector<uint8_t> data1;
    std::vector<uint8_t> data2;
    int32_t param1 = 0;
    // With kAsyncCallback set when --async was given.
    int32_t param2 = 0;
    bool withCallback = true;
    // No onValues by the deadline is a failure, not only reported.
    bool expectCallback = false;
    // The bound on the whole call: its answer and the first onValues; 0 for none.
    uint32_t timeoutMs = 5000;
    // The result as one JSON object instead of lines.
    bool json = false;
};

// The options `call` accepts (besides --name).
std::span<const KnownOption> callOptions();

// The request that `options` describe; files named by --file1/--file2 are read here.
// On failure `*error` names the option and what is wrong with it.
std::optional<CallRequest> makeCallRequest(const ParsedOptions& options, InputError* error);

}  // namespace transportctl
