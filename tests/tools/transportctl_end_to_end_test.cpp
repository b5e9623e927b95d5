// transportctl serve and its clients as separate processes, in a private service
// directory: every client command against a live service, the injected failures a
// client developer rehearses, and a clean stop by pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "joined.h"

namespace transportctl_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;
const std::string kName = "vendor.pelk.hardware.transport.ITransport/default";
const std::string kHash = "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";

// One client command and what it must print.
struct Step {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> inOut;
    std::vector<std::string> inErr;
    std::vector<std::string> notInOut = {};
};

class PrivateDir {
  public:
    PrivateDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "transportctl-XXXXXX");
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~PrivateDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::vector<std::string> ctl(std::vector<std::string> args) {
    args.insert(args.begin(), TRANSPORTCTL_PATH);
    return args;
}

TEST(TransportctlEndToEnd, ServesCallsInjectsFailuresAndStopsByPid) {
    PrivateDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;

    std::optional<ChildProcess> service = ChildProcess::start(ctl({"serve"}), env);
    ASSERT_TRUE(service);
    std::optional<std::string> ready = service->readLine(deadline);
    ASSERT_TRUE(ready) << "no ready line; standard error: " << service->err();
    EXPECT_EQ(*ready, "serving " + kName + " as pid " + std::to_string(service->pid()));

    const std::vector<Step> steps = {
            {{"info"}, 0, {"remote:  interface version 1, hash " + kHash + " (the same"}, {}},
            {{"list"}, 0, {kName + "\n"}, {}},
            {{"call", "--text1", "hello", "--param1", "7", "--data2", "cafe"},
             0,
             {"onValues inside the call: param 7, data1 \"hello\" (5 bytes), data2 cafe (2 "
              "bytes)\ninvokeCmd: status ok, ret 7\n"},
             {}},
            {{"call", "--async", "--data1", "0102", "--param1", "-5"},
             0,
             {"invokeCmd: status ok, ret 2\n",
              "onValues on a binder thread: param -5, data1 0102 (2 bytes), data2 empty\n"},
             {}},
            {{"call", "--no-callback", "--text1", "abc"}, 0, {"ret 3"}, {}, {"onValues"}},
            {{"cmd", "fail", "dead-object", "1"},
             0,
             {"the next call is answered with dead object (-32)"},
             {}},
            {{"call", "--text1", "x"},
             1,
             {},
             {"transportctl: call: dead object (-32)\n"},
             {"onValues"}},
            {{"cmd", "fail", "specific:7"}, 0, {}, {}},
            {{"call"}, 1, {}, {"transportctl: call: service-specific error 7"}},
            {{"cmd", "delay", "1"}, 0, {"the next call is answered 1 ms late"}, {}},
            {{"call"}, 0, {"invokeCmd: status ok, ret 0\n"}, {}},
            {{"cmd", "bogus"},
             1,
             {},
             {"unknown command 'bogus'",
              "transportctl: cmd: the service answered bad value (-22)"}},
            {{"dump"},
             0,
             {"calls: 6 (4 answered ok, 2 with an injected error, 1 delayed)\n",
              "bytes: 13 received", "injected error: none\n"},
             {}},
            {{"cmd", "stats"}, 0, {"calls: 6 (4 answered ok"}, {}},
            {{"call", "--name", "no.such/service"},
             1,
             {},
             {"transportctl: no service no.such/service (is transportctl serve running? service "
              "directory: " +
              dir.path() + ")\n"}},
            {{"call", "--data1", "xyz"},
             2,
             {},
             {"transportctl: call: bad hex for --data1 'xyz'", "usage: transportctl call "}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("transportctl " + joined(step.args));
        Finished run = runToEnd(ctl(step.args), env, deadline);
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

    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->finish(deadline), 0) << service->err();
    EXPECT_EQ(service->err(), "");
    EXPECT_NE(service->out().find("injected dead object (-32)"), std::string::npos)
            << service->out();
    EXPECT_NE(service->out().find("stopped serving " + kName + " on SIGTERM after 6 calls"),
              std::string::npos)
            << service->out();

    Finished after = runToEnd(ctl({"call"}), env, deadline);
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_NE(after.err.find("transportctl: no service " + kName), std::string::npos) << after.err;
}

}  // namespace
}  // namespace transportctl_test
