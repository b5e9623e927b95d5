/*
 * Checks the options of one call and builds the CallRequest that runCall carries out.
 * makeCallRequest looks at stray arguments, numbers, contradictory flags and the timeout first and
 * reads the payloads last, so a file or standard input is touched only once the other options are
 * accepted. The first problem found ends the work, with `*error` describing it.
 */
#include "call_request.h"

#include <array>

#include "bytes.h"
#include "loopback_contract.h"

namespace transportctl {
namespace {

constexpr std::array kCallOptions = {
        KnownOption{"--name", true},         KnownOption{"--data1", true},
        KnownOption{"--text1", true},        KnownOption{"--file1", true, true},
        KnownOption{"--data2", true},        KnownOption{"--text2", true},
        KnownOption{"--file2", true, true},        KnownOption{"--param1", true},
        KnownOption{"--param2", true},       KnownOption{"--async", false},
        KnownOption{"--no-callback", false}, KnownOption{"--timeout", true},
        KnownOption{"--expect-callback", false}, KnownOption{"--json", false},
};

// data1 or data2 from whichever of its three options was given; empty without one.
std::optional<std::vector<uint8_t>> payload(const ParsedOptions& options, const std::string& n,
                                            InputError* error) {
    const std::string hex = "--data" + n, text = "--text" + n, file = "--file" + n;
    // Adding the three answers counts the sources given. --data1 together with --file1 makes 2 and
    // is refused, where the order of the tests below would otherwise silently pick one.
    const int given = options.has(hex) + options.has(text) + options.has(file);
    if (given > 1) {
        *error = {"give only one of " + hex + ", " + text + " and " + file};
        return std::nullopt;
    }
    std::string why;
    if (auto digits = options.value(hex)) {
        auto bytes = parseHex(*digits, &why);
        if (!bytes) *error = {"bad hex for " + hex + " '" + *digits + "': " + why};
        // On failure this is the empty optional from parseHex, which tells the caller that
        // `*error` is set.
        return bytes;
    }
    if (auto characters = options.value(text)) {
        // The characters are taken as they stand, with no terminating zero: "abc" gives three
        // bytes.
        return std::vector<uint8_t>(characters->begin(), characters->end());
    }
    if (auto path = options.value(file)) {
        auto bytes = readFileBytes(*path, &why);
        // The false says that the command line itself was well formed; runCall then reports the
        // error through fail instead of usageError.
        if (!bytes) *error = {file + ": " + why, false};
        return bytes;
    }
    // No option means an empty payload, not a failure, so callers must test the optional and not
    // the size of the vector.
    return std::vector<uint8_t>{};
}

bool param(const ParsedOptions& options, const char* name, int32_t* out, InputError* error) {
    auto text = options.value(name);
    // An absent option counts as success and leaves `*out` at the default it already holds.
    if (!text) return true;
    auto value = parseInt32(*text);
    if (!value) {
        *error = {std::string(name) + " must be a 32-bit integer (decimal or 0x hex), not '" +
                  *text + "'"};
        return false;
    }
    *out = *value;
    return true;
}

}  // namespace

std::span<const KnownOption> callOptions() { return kCallOptions; }

std::optional<CallRequest> makeCallRequest(const ParsedOptions& options, InputError* error) {
    CallRequest request;
    if (!options.positionals.empty()) {
        *error = {"unexpected argument '" + options.positionals.front() + "'"};
        return std::nullopt;
    }
    if (!param(options, "--param1", &request.param1, error) ||
        !param(options, "--param2", &request.param2, error)) {
        return std::nullopt;
    }
    request.withCallback = !options.has("--no-callback");
    request.expectCallback = options.has("--expect-callback");
    if (request.expectCallback && !request.withCallback) {
        *error = {"--expect-callback waits for a callback, which --no-callback leaves out"};
        return std::nullopt;
    }
    request.json = options.has("--json");
    if (options.has("--async")) {
        if (!request.withCallback) {
            *error = {"--async asks for a callback, which --no-callback leaves out"};
            return std::nullopt;
        }
        // The flag is added to the bits given with --param2. This must come after that option is
        // read, which would otherwise overwrite the flag.
        request.param2 |= kAsyncCallback;
    }
    if (!timeoutOption(options, &request.timeoutMs, error)) return std::nullopt;
    // The suffix completes the option names and also selects the field to fill. data1 comes first,
    // so its error is the one reported when both are bad.
    for (const char* n : {"1", "2"}) {
        auto bytes = payload(options, n, error);
        if (!bytes) return std::nullopt;
        (n[0] == '1' ? request.data1 : request.data2) = std::move(*bytes);
    }
    return request;
}

}  // namespace transportctl
