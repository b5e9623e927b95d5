// transportctl serve and its clients as separate processes, in a private service
// directory: every client command against a live service, the injected failures a
// client developer rehearses, a bench run with its files, and a clean stop by pid.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "json_reader.h"
#include "transportctl_steps.h"
#include "xml_check.h"

namespace transportctl_test {
namespace {

using namespace std::chrono_literals;

// Each test starts a live service, plays an ordered list of client commands against it through
// runSteps, and ends in stopService, which compares the service's own call count with the calls
// the steps made. The steps form one sequence on one service: a failure or delay armed by a cmd
// step is used up by the calls after it, and the counters keep adding up. Adding, removing or
// moving a step therefore changes expectations further down and the final count. The deadline is
// one point in time set at the start of a test, so all waits in that test share the 60 seconds.
constexpr auto kDeadline = 60s;
// The interface hash that info must report for the remote side; the expected text goes on with
// "(the same", so the tool's own hash has to agree with it.
const std::string kHash = "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";

// SIGTERM to the service by its pid; it must stop cleanly after `calls` calls.
void stopService(ChildProcess& service, int calls, Clock::time_point deadline) {
    // An ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(kill(service.pid(), SIGTERM), 0);
    // The exit code comes first because finish waits for the process to end, and the closing line
    // checked below is printed on the way out.
    EXPECT_EQ(service.finish(deadline), 0) << service.err();
    EXPECT_EQ(service.err(), "");
    EXPECT_NE(service.out().find("stopped serving " + kName + " on SIGTERM after " +
                                 std::to_string(calls) + " calls"),
              std::string::npos)
            << service.out();
}

TEST(TransportctlEndToEnd, ServesCallsInjectsFailuresAndStopsByPid) {
    PrivateDir dir;
    // Stops before the environment is built, since an empty path would leave PELK_BINDER_DIR
    // without a directory.
    ASSERT_FALSE(dir.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;

    // startService returns once the service has printed its ready line, so the first client step
    // needs no retry or sleep.
    std::optional<ChildProcess> service = startService(env, deadline);
    ASSERT_TRUE(service);

    // Exit code 0 is success, 1 a command that failed, and 2 arguments refused before any call is
    // made. ret is the size of data1 and data2 together, not the param: "hello" and cafe give 5 +
    // 2 = 7, and the async call with param -5 gives 2. The 13 bytes in the dump are 5 + 2, then 2
    // for 0102, 3 for "abc" and 1 for "x", so the call answered with dead object counts its byte
    // too.
    const std::vector<Step> steps = {
            {{"info"}, 0, {"remote:  interface version 1, hash " + kHash + " (the same"}, {}},
            {{"list"}, 0, {kName + "\n"}, {}},
            {{"serve"},
             1,
             {},
             {"transportctl: serve: cannot publish '" + kName + "': fcntl(" + dir.path() +
              "/vendor.pelk.hardware.transport.ITransport%2Fdefault.lock, F_OFD_SETLK): another live "
              "process publishes " + kName + " (already exists (-17))\n"}},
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
             {"transportctl: call: no service no.such/service in " + dir.path() +
              " ($PELK_BINDER_DIR): name not found (-2); is transportctl serve running?\n"}},
            {{"call", "--data1", "xyz"},
             2,
             {},
             {"transportctl: call: bad hex for --data1 'xyz'", "usage: transportctl call "}},
    };
    runSteps(steps, env, deadline);

    // Six invokeCmd calls reached the service: hello, the async one, the one without a callback,
    // the two answered with injected errors, and the delayed one. The delayed call is also among
    // the 4 answered ok. The info, list, cmd and dump steps do not count, nor do the calls with
    // the unknown name and the bad hex.
    stopService(*service, 6, deadline);
    EXPECT_NE(service->out().find("injected dead object (-32)"), std::string::npos)
            << service->out();

    // With the service gone its name must be gone too: a client has to fail with the
    // missing-service message and exit code 1, not hang until the deadline.
    Finished after = runToEnd(ctl({"call"}), env, deadline);
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_NE(after.err.find("transportctl: call: no service " + kName), std::string::npos)
            << after.err;
}

TEST(TransportctlEndToEnd, BenchMeasuresCallsWritesItsFilesAndCountsFailures) {
    PrivateDir dir, files;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(files.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;
    // The output files go in a directory apart from the service's, so that the service directory
    // holds nothing the bench wrote.
    const std::string json = files.path() + "/bench.json", plot = files.path() + "/bench.svg";
    const std::string failedJson = files.path() + "/failed.json";

    std::optional<ChildProcess> service = startService(env, deadline);
    ASSERT_TRUE(service);
    // Standard error is a pipe here, so there is no progress line.
    const std::vector<Step> steps = {
            {{"bench", "--calls", "40", "--warmup", "4", "--threads", "2", "--callback", "--json",
              json, "--plot", plot},
             0,
             {"bench " + kName +
                      ": 40 calls, 2 threads on one proxy, data1 64 B, with a callback, "
                      "after 4 warmup calls\n",
              "  calls  errors  calls/s  min us  median us  p90 us  p99 us  max us  bytes/call\n",
              "\n     40       0 ", "  onValues received: 40\n"},
             {}},
            {{"cmd", "fail", "specific:7", "2"}, 0, {}, {}},
            {{"bench", "--calls", "10", "--warmup", "0", "--size", "3", "--quiet", "--json",
              failedJson},
             1,
             {},
             {"transportctl: bench: 2 of 10 calls failed; the first: service-specific error 7"},
             {"calls"}},
            {{"bench", "--calls", "5", "--seconds", "1"},
             2,
             {},
             {"transportctl: bench: give --calls or --seconds, not both\n"}},
    };
    // The failure armed for 2 calls sits between the benches, so the first runs without errors and
    // the second meets both. The second uses no warmup calls, which could otherwise use up the
    // failures before measuring starts. The last bench is refused for its arguments and adds no
    // calls.
    runSteps(steps, env, deadline);

    // What one result file must hold. The numbers are doubles because they are compared directly
    // with the parsed JSON numbers.
    struct Expected {
        std::string path;
        double calls, ok, errors, bytes, callbacks;
    };
    // The first bench gives no --size and gets 64 bytes per call; its 40 callbacks leave out the 4
    // warmup calls. The second has 10 - 2 = 8 calls answered ok, 3 bytes each, and no callbacks
    // because it did not ask for them. Its file must exist although that bench exits with 1.
    for (const Expected& e :
         {Expected{json, 40, 40, 0, 64, 40}, Expected{failedJson, 10, 8, 2, 3, 0}}) {
        SCOPED_TRACE(e.path);
        const std::string text = fileText(e.path);
        std::string error;
        std::optional<JsonValue> results = readJson(text, &error);
        ASSERT_TRUE(results) << error << "\n" << text;
        const std::pair<const char*, double> numbers[] = {{"calls", e.calls},
                                                          {"ok", e.ok},
                                                          {"errors", e.errors},
                                                          {"bytes_per_call", e.bytes},
                                                          {"callbacks_received", e.callbacks}};
        for (const auto& [key, value] : numbers) {
            // A missing key ends the test here, before the next line follows the pointer.
            ASSERT_NE(results->member(key), nullptr) << key;
            EXPECT_EQ(results->member(key)->number, value) << key;
        }
        const JsonValue* latency = results->member("latency_us");
        ASSERT_NE(latency, nullptr);
        // Latencies differ from run to run, so they are checked only for being above zero and,
        // below, for their order.
        for (const char* key : {"min", "median", "p90", "p99", "max"}) {
            ASSERT_NE(latency->member(key), nullptr) << key;
            EXPECT_GT(latency->member(key)->number, 0) << key;
        }
        EXPECT_LE(latency->member("min")->number, latency->member("median")->number);
        EXPECT_LE(latency->member("p99")->number, latency->member("max")->number);
        EXPECT_GT(results->member("calls_per_second")->number, 0);
    }
    const std::string svg = fileText(plot);
    EXPECT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 200);
    std::string error;
    // The prefix above shows that the file starts as SVG; this has a separate parser read it to
    // the end, so a cut-off or badly escaped plot fails.
    EXPECT_TRUE(xmlElements(svg, &error)) << error;

    // 4 warmup calls and 40 measured, then 10: bench makes exactly the calls asked for.
    stopService(*service, 54, deadline);
}

}  // namespace
}  // namespace transportctl_test
