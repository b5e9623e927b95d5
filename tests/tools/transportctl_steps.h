// What the end-to-end tests of transportctl share: a private service directory, the
// tool's command lines, a started `transportctl serve`, and steps of client commands
// checked by exit code and output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_dir.h"

namespace transportctl_test {

inline const std::string kName = "vendor.pelk.hardware.transport.ITransport/default";

// A private directory for one test, removed with what it holds.
struct PrivateDir : pelk_support::TempDir {
    PrivateDir() : TempDir("transportctl") {}
};

// transportctl's path and then `args`.
std::vector<std::string> ctl(std::vector<std::string> args);

// `transportctl serve` with `args` and `env`, once it has said it is ready; fails the
// test without it.
std::optional<ChildProcess> startService(const std::vector<std::string>& env,
                                         Clock::time_point deadline,
                                         std::vector<std::string> args = {});

// One client command and what it must print.
struct Step {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> inOut;
    std::vector<std::string> inErr;
    std::vector<std::string> notInOut = {};
};

// Runs every step, checking its exit code and output; a step that expects nothing on
// standard error must leave it empty.
void runSteps(const std::vector<Step>& steps, const std::vector<std::string>& env,
              Clock::time_point deadline);

std::string fileText(const std::string& path);

}  // namespace transportctl_test
