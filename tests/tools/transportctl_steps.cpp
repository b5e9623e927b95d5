/*
 * Runs the transportctl binary for the end-to-end tests and checks what it prints. A command line
 * is built from the back: the caller's arguments, then the subcommand in front, then the program
 * path from ctl. A service is started once and left running, while each client step is a process
 * run to its end before the next one starts, so later steps can rely on what earlier ones did to
 * the service.
 */
#include "transportctl_steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "joined.h"

namespace transportctl_test {

std::vector<std::string> ctl(std::vector<std::string> args) {
    args.insert(args.begin(), TRANSPORTCTL_PATH);
    return args;
}

std::optional<ChildProcess> startService(const std::vector<std::string>& env,
                                         Clock::time_point deadline,
                                         std::vector<std::string> args) {
    // Put in front before ctl adds the path, so {"--quiet"} becomes the path, serve, --quiet.
    args.insert(args.begin(), "serve");
    std::optional<ChildProcess> service = ChildProcess::start(ctl(args), env);
    if (!service) return std::nullopt;
    // Waiting for the first line keeps clients from running before the service says it is serving.
    std::optional<std::string> ready = service->readLine(deadline);
    if (!ready) {
        ADD_FAILURE() << "no ready line; standard error: " << service->err();
        return std::nullopt;
    }
    // The pid in the line must be that of the child started here, since the tests signal that pid.
    // A mismatch fails the test but still returns the running service.
    EXPECT_EQ(*ready, "serving " + kName + " as pid " + std::to_string(service->pid()));
    return service;
}

void runSteps(const std::vector<Step>& steps, const std::vector<std::string>& env,
              Clock::time_point deadline) {
    for (const Step& step : steps) {
        SCOPED_TRACE("transportctl " + joined(step.args));
        Finished run = runToEnd(ctl(step.args), env, deadline);
        // The checks are EXPECTs, so a failed step does not stop the later ones, and the trace
        // above names the command in each failure.
        EXPECT_EQ(run.exitCode, step.exitCode) << "out:\n" << run.out << "err:\n" << run.err;
        for (const std::string& text : step.inOut) {
            EXPECT_NE(run.out.find(text), std::string::npos)
                    << "missing from standard output: " << text << "\nout:\n"
                    << run.out;
        }
        for (const std::string& text : step.inErr) {
            EXPECT_NE(run.err.find(text), std::string::npos)
                    << "missing from standard error: " << text << "\nerr:\n"
                    << run.err;
        }
        for (const std::string& text : step.notInOut) {
            EXPECT_EQ(run.out.find(text), std::string::npos) << "out:\n" << run.out;
        }
        // Nothing else on standard error: no runtime warning, no sanitizer report.
        if (step.inErr.empty()) {
            EXPECT_EQ(run.err, "");
        }
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string, so a missing output file shows up in the
    // caller's checks on the text.
    text << in.rdbuf();
    return text.str();
}

}  // namespace transportctl_test
