// transportctl trace against a live example service: the road of one invokeCmd with its
// nested onValues, a call failing with an injected dead-object status, the summary, and
// the same in JSON read back by a JSON library.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "json_reader.h"
#include "transportctl_steps.h"

namespace transportctl_test {
namespace {

using namespace std::chrono_literals;

// Both tests start a service, attach a trace process to it, make the same two calls, read the
// trace until the failed call appears, and then interrupt the trace to get its summary. The order
// matters: the calls are made only after the trace says it is following the service, and the
// interrupt is sent only after the second call has been seen. One test checks the text form by
// searching for pieces of it, the other parses each JSON line and compares the fields of related
// calls.
constexpr auto kDeadline = 60s;

// Starts `transportctl trace` with `args` and waits until it follows pid `pid`.
std::optional<ChildProcess> startTrace(std::vector<std::string> args, const std::vector<std::string>& env,
                                       pid_t pid, bool json, Clock::time_point deadline) {
    args.insert(args.begin(), "trace");
    std::optional<ChildProcess> trace = ChildProcess::start(ctl(args), env);
    if (!trace) return trace;
    // The line must match in full, and json has to agree with whether args holds --json, or the
    // loop below never finds it.
    const std::string wanted = json ? "{\"following\": " + std::to_string(pid) + "}"
                                    : "# following pid " + std::to_string(pid);
    // Other lines are skipped. The loop ends without a match when readLine has no more to give,
    // and that is reported as a failure with the trace's standard error.
    while (auto line = trace->readLine(deadline)) {
        if (*line == wanted) return trace;
    }
    ADD_FAILURE() << "trace never followed pid " << pid << ": " << trace->err();
    return std::nullopt;
}

// One call with its nested onValues, then one that the service fails with dead object.
void makeCalls(const std::vector<std::string>& env, Clock::time_point deadline) {
    // The failure is armed after the first call, so it hits the second. The texts differ in
    // length, which gives the two requests different sizes in the trace: 80 B with "hello" and 76
    // B with "x".
    runSteps({{{"call", "--text1", "hello", "--param1", "7"}, 0, {"onValues"}, {}},
              {{"cmd", "fail", "dead-object"}, 0, {}, {}},
              {{"call", "--text1", "x"}, 1, {}, {"dead object (-32)"}}},
             env, deadline);
}

// Reads lines until one holds `wanted`; all lines read, joined.
std::string readUntil(ChildProcess& trace, const std::string& wanted, Clock::time_point deadline) {
    std::string text;
    while (auto line = trace.readLine(deadline)) {
        text += *line + "\n";
        // The matching line is added before the loop stops. If the text never comes, what was read
        // is still returned, and the caller's checks fail with it in their message.
        if (line->find(wanted) != std::string::npos) break;
    }
    return text;
}

TEST(TransportctlTrace, ShowsNestedCallsFailuresAndASummary) {
    PrivateDir dir;
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;
    std::optional<ChildProcess> service = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(service);
    const std::string s = std::to_string(service->pid());
    std::optional<ChildProcess> trace = startTrace({"--pid", s}, env, service->pid(), false, deadline);
    ASSERT_TRUE(trace);
    makeCalls(env, deadline);
    std::string text = readUntil(*trace, "dead object (-32)", deadline);
    // SIGINT is the normal way to end a trace: it must exit with 0, and the summary is looked for
    // in the text gathered up to and after that.
    ASSERT_EQ(kill(trace->pid(), SIGINT), 0);
    EXPECT_EQ(trace->finish(deadline), 0) << trace->err();
    text += trace->out();
    // The service is followed alone: invokeCmd as it served it, onValues as it made it,
    // two columns further in.
    for (const std::string& wanted : std::vector<std::string>{
                 "-> pid " + s + "  ITransport.invokeCmd  80 B -> 8 B  ok  ",
          "  IInvokeCmdCB.onValues  68 B -> 4 B  ok  ",
          "-> pid " + s + "  ITransport.invokeCmd  76 B -> 16 B  dead object (-32)  ",
          "calls per method:\n  IInvokeCmdCB.onValues  1\n  ITransport.invokeCmd  2\n",
          "errors by status:\n  dead object (-32)  1\n", "latency: min "}) {
        // The callee of onValues is the client process, whose pid the test does not know, so that
        // text starts after the pid. The summary has onValues once against invokeCmd twice,
        // because the call failed by injection makes no callback.
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << text;
    }
    // Under the call it serves, two columns further in.
    EXPECT_TRUE(std::regex_search(text, std::regex("\\n\\d\\d:\\d\\d:\\d\\d\\.\\d{6}    pid " + s +
                                                   " -> pid \\d+  IInvokeCmdCB.onValues")))
            << text;
    // The nested call comes right after the call it serves.
    const size_t outer = text.find("ITransport.invokeCmd  80 B");
    // The summary names this method as well, but find takes the first place, which is the line of
    // the call.
    const size_t nested = text.find("IInvokeCmdCB.onValues");
    ASSERT_NE(outer, std::string::npos);
    // The first line break after the outer call must be the last one before the nested call; any
    // line between them would make the two positions differ.
    EXPECT_EQ(text.find('\n', outer), text.rfind('\n', nested)) << text;
}

TEST(TransportctlTrace, JsonLinesReadBack) {
    PrivateDir dir;
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;
    std::optional<ChildProcess> service = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(service);
    // With --all the trace is not tied to one pid on its command line, so startTrace waits for the
    // line that names this service.
    std::optional<ChildProcess> trace = startTrace({"--all", "--json"}, env, service->pid(), true, deadline);
    ASSERT_TRUE(trace);
    makeCalls(env, deadline);
    std::string text = readUntil(*trace, "dead object (-32)", deadline);
    ASSERT_EQ(kill(trace->pid(), SIGINT), 0);
    EXPECT_EQ(trace->finish(deadline), 0) << trace->err();
    text += trace->out();

    std::vector<JsonValue> calls;
    const JsonValue* summary = nullptr;
    std::vector<JsonValue> all;
    // Takes one line at a time up to its line break; each must be a complete JSON value by itself.
    // Text after the last line break is not parsed.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string error;
        auto value = readJson(text.substr(start, end - start), &error);
        ASSERT_TRUE(value) << error << ": " << text.substr(start, end - start);
        all.push_back(*value);
    }
    // A second loop, run once all is full, because summary points into that vector and a later
    // push_back could move its elements.
    for (const JsonValue& v : all) {
        if (v.member("method")) calls.push_back(v);
        if (v.member("summary")) summary = &v;
    }
    const JsonValue* invoke = nullptr;
    const JsonValue* values = nullptr;
    const JsonValue* failed = nullptr;
    // These pointers likewise refer to elements of calls, which no longer grows. If several lines
    // match, the last one is kept.
    for (const JsonValue& c : calls) {
        const std::string method = c.member("method")->text;
        if (method == "invokeCmd" && c.member("status_name")->text == "ok") invoke = &c;
        if (method == "onValues") values = &c;
        if (method == "invokeCmd" && c.member("status_name")->text == "dead object (-32)") failed = &c;
    }
    // All three must be found before their members are read below.
    ASSERT_TRUE(invoke && values && failed) << text;
    EXPECT_EQ(invoke->member("interface")->text, "vendor.pelk.hardware.transport.ITransport");
    EXPECT_EQ(invoke->member("callee")->number, double(service->pid()));
    EXPECT_EQ(invoke->member("request_bytes")->number, 80);
    EXPECT_EQ(invoke->member("reply_bytes")->number, 8);
    EXPECT_EQ(invoke->member("depth")->number, 1);
    // The two processes swap roles in the callback: the service, callee of invokeCmd, is the
    // caller of onValues, and the client is its callee. Depth 2 against 1 and the same chain value
    // tie the nested call to the outer one.
    EXPECT_EQ(values->member("caller")->number, double(service->pid()));
    EXPECT_EQ(values->member("callee")->number, invoke->member("caller")->number);
    EXPECT_EQ(values->member("depth")->number, 2);
    EXPECT_EQ(values->member("chain")->text, invoke->member("chain")->text);
    // The call was made without --async, so the service waits for the callback's reply.
    EXPECT_FALSE(values->member("oneway")->boolean);
    EXPECT_EQ(failed->member("exception_code")->number, -32);
    ASSERT_NE(summary, nullptr) << text;
    EXPECT_NE(summary->member("summary")->member("errors")->member("dead object (-32)"), nullptr) << text;
    EXPECT_NE(summary->member("summary")->member("latency")->member("p99_ns"), nullptr) << text;
}

}  // namespace
}  // namespace transportctl_test
