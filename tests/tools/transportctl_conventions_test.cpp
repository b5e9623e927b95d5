// transportctl as people expect such a tool to behave, each command in its own process
// against services in a private directory: its version, JSON that a JSON library reads
// back, list and wait, call against an ITransport that never calls back and against a
// late one, bench stopped by SIGINT, the completion script and the manual page, and
// every error line with its exit code.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "joined.h"
#include "json_reader.h"
#include "transportctl_steps.h"
#include "xml_check.h"

namespace transportctl_test {
namespace {

using namespace std::chrono_literals;

// Each test adds this to the clock once and hands the same point in time to all its processes, so
// it bounds the whole test, not a single step.
constexpr auto kDeadline = 60s;
// Written out in full here and not taken from the library, so that a change of the published
// interface name or hash makes the checks fail.
const std::string kInterface = "vendor.pelk.hardware.transport.ITransport";
const std::string kHash = "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";
const std::string kEchoName = "pelk.test.IEcho/default";

// Messages name the directory together with the variable it came from, so the expected texts need
// both.
std::string dirText(const PrivateDir& dir) { return dir.path() + " ($PELK_BINDER_DIR)"; }

// The JSON a command printed on standard output; fails the test when it is not JSON.
std::optional<JsonValue> jsonOf(const std::vector<std::string>& args,
                                const std::vector<std::string>& env, Clock::time_point deadline) {
    SCOPED_TRACE("transportctl " + joined(args));
    const Finished run = runToEnd(ctl(args), env, deadline);
    // Exit code 0 is required here, so a call that is meant to fail has to be run and parsed
    // without this helper. The checks do not stop the test: callers get an empty optional and skip
    // their block.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string error;
    std::optional<JsonValue> json = readJson(run.out, &error);
    EXPECT_TRUE(json) << error << "\n" << run.out;
    return json;
}

// A missing key is recorded as a failure and the test carries on with a default value, so one run
// shows all the missing members. That value is static because a reference to it is returned. In
// the normal case the reference points into object, which must therefore outlive it.
const JsonValue& member(const JsonValue& object, const std::string& key) {
    static const JsonValue kMissing;
    const JsonValue* value = object.member(key);
    EXPECT_NE(value, nullptr) << "no member " << key;
    return value ? *value : kMissing;
}

// Follows one service name through its life: not published, waited for, published, called, failed
// on request, stopped and published again. The order matters, because the calls made here are
// counted in the lines that the services print when they stop.
TEST(TransportctlConventions, VersionListWaitAndJsonThatAJsonLibraryReads) {
    PrivateDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;

    const Finished version = runToEnd(ctl({"--version"}), env, deadline);
    EXPECT_EQ(version.exitCode, 0);
    std::smatch protocol;
    // regex_match has to cover the whole output, so an extra line would fail. The captured
    // protocol version is compared with the JSON of info further down, and the match keeps
    // iterators into version.out, which must stay alive until then.
    ASSERT_TRUE(std::regex_match(
            version.out, protocol,
            std::regex("transportctl 1\\.0\\.0 \\(vendor\\.pelk\\.hardware\\.transport-V1-ndk\\)\n"
                       "runtime 1\\.0\\.0, protocol version ([1-9][0-9]*)\n"
                       "interface " + kInterface + " version 1, hash " + kHash + "\n")))
            << version.out;
    // A step gives the arguments, the exit code, the texts expected on standard output and on
    // standard error and, in some steps, texts that must not appear. With nothing published, list
    // and wait both exit with 1 and name the directory they looked in.
    runSteps({{{"list"},
               1,
               {},
               {"transportctl: list: no service is published in " + dirText(dir) + "\n"}},
              {{"wait", "--timeout", "50"},
               1,
               {},
               {"transportctl: wait: no service " + kName + " in " + dirText(dir) +
                " within 50 ms (--timeout): timed out (-110)\n"}}},
             env, deadline);

    // Waiting before the service appears, then the service.
    std::optional<ChildProcess> waiting = ChildProcess::start(ctl({"wait", kName}), env);
    // Started without waiting for its end, so that it can already be looking when the service
    // publishes its name. Its result is collected only after startService returns.
    ASSERT_TRUE(waiting);
    std::optional<ChildProcess> service = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(service);
    const std::string pid = std::to_string(service->pid());
    EXPECT_EQ(waiting->finish(deadline), 0) << waiting->err();
    EXPECT_EQ(waiting->out(), kName + " is published by pid " + pid + "\n");

    // A timeout of 0 succeeds because the name is already there. The pid is right-aligned in seven
    // columns like the heading "    PID", so a pid of 4321 gets three spaces before it.
    runSteps({{{"wait", kName, "--timeout", "0"}, 0, {"published by pid " + pid}, {}},
              {{"list"},
               0,
               {"    PID  INTERFACE", std::string(7 - pid.size(), ' ') + pid + "  " + kInterface +
                                              "  " + kName + "\n"},
               {}},
              {{"list", "--quiet"}, 0, {kName + "\n"}, {}, {"PID"}}},
             env, deadline);

    if (std::optional<JsonValue> list = jsonOf({"list", "--json"}, env, deadline)) {
        EXPECT_EQ(member(*list, "directory").text, dir.path());
        const JsonValue& services = member(*list, "services");
        // Fatal, because the lines below index the first element.
        ASSERT_EQ(services.items.size(), 1u);
        EXPECT_EQ(member(services.items[0], "name").text, kName);
        EXPECT_EQ(member(services.items[0], "interface").text, kInterface);
        EXPECT_EQ(member(services.items[0], "pid").number, service->pid());
    }
    // The command describes both ends, the library it was built with and the service it found.
    // Here they come from the same build, so version and hash agree and same_as_library is true.
    if (std::optional<JsonValue> info = jsonOf({"info", "--json"}, env, deadline)) {
        const JsonValue& library = member(*info, "library");
        EXPECT_EQ(member(library, "version").text, "1.0.0");
        EXPECT_EQ(member(library, "protocol_version").number, std::stoi(protocol[1]));
        EXPECT_EQ(member(library, "interface_hash").text, kHash);
        const JsonValue& remote = member(*info, "service");
        EXPECT_EQ(member(remote, "pid").number, service->pid());
        EXPECT_EQ(member(remote, "interface_version").number, 1);
        EXPECT_EQ(member(remote, "interface_hash").text, kHash);
        EXPECT_TRUE(member(remote, "same_as_library").boolean);
    }
    // The bytes sent come back in hexadecimal: "hi" is 68 69, and 00ff is given in that form
    // already. ret is the number of payload bytes, 2 + 2 = 4, and param1 returns as param. The
    // callback ran before the call returned, hence inside_the_call.
    if (std::optional<JsonValue> call = jsonOf(
                {"call", "--json", "--text1", "hi", "--data2", "00ff", "--param1", "3"}, env,
                deadline)) {
        EXPECT_TRUE(member(*call, "ok").boolean);
        EXPECT_EQ(member(*call, "status").text, "ok");
        EXPECT_EQ(member(*call, "ret").number, 4);
        EXPECT_FALSE(member(*call, "callback_missing").boolean);
        const JsonValue& received = member(*call, "on_values");
        ASSERT_EQ(received.items.size(), 1u);
        EXPECT_EQ(member(received.items[0], "param").number, 3);
        EXPECT_EQ(member(received.items[0], "data1").text, "6869");
        EXPECT_EQ(member(received.items[0], "data2").text, "00ff");
        EXPECT_TRUE(member(received.items[0], "inside_the_call").boolean);
    }

    // A failed call: the same object, with the status in parts, and the error line.
    runSteps({{{"cmd", "fail", "specific:7"}, 0, {"answered with service-specific error 7"}, {}}},
             env, deadline);
    // Not done through jsonOf, which would reject the exit code 1. The JSON must be complete on
    // standard output even though the command fails.
    const Finished failed = runToEnd(ctl({"call", "--json"}), env, deadline);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("transportctl: call: service-specific error 7"), std::string::npos)
            << failed.err;
    std::string error;
    if (std::optional<JsonValue> call = readJson(failed.out, &error)) {
        EXPECT_TRUE(member(*call, "answered").boolean);
        EXPECT_FALSE(member(*call, "ok").boolean);
        EXPECT_EQ(member(*call, "status").text, "service-specific error 7");
        EXPECT_EQ(member(*call, "exception").number, -8);  // EX_SERVICE_SPECIFIC
        EXPECT_EQ(member(*call, "code").number, 7);
        // A failed call has no result, so ret is null and not a 0 that could pass for an answer.
        EXPECT_EQ(member(*call, "ret").kind, JsonValue::Kind::kNull);
        EXPECT_TRUE(member(*call, "on_values").items.empty());
    } else {
        ADD_FAILURE() << error << "\n" << failed.out;
    }

    // A clean stop leaves nothing that looks alive or stands in the next one's way.
    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->finish(deadline), 0) << service->err();
    // Only the two invocations of call are counted, including the one that got the injected error.
    // info, list, wait and cmd leave the number unchanged.
    EXPECT_NE(service->out().find("after 2 calls\n"), std::string::npos) << service->out();
    // The entry is named after the service, with the slash before "default" written as %2F because
    // a file name cannot hold one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + kInterface + "%2Fdefault"));
    runSteps({{{"list"}, 1, {}, {"no service is published"}}}, env, deadline);
    std::optional<ChildProcess> next = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(next);
    // Proves that the name can be taken again in the same directory. Without a payload ret is 0,
    // and this is the one call that the second service reports when it stops.
    runSteps({{{"call", "--no-callback"}, 0, {"invokeCmd: status ok, ret 0\n"}, {}}}, env,
             deadline);
    // SIGINT must end the service as cleanly as SIGTERM did above, with exit code 0 and its
    // closing line.
    ASSERT_EQ(kill(next->pid(), SIGINT), 0);
    EXPECT_EQ(next->finish(deadline), 0) << next->err();
    EXPECT_NE(next->out().find("on SIGINT after 1 call\n"), std::string::npos) << next->out();
}

TEST(TransportctlConventions, CallWorksAgainstAnyTransportAndBoundsTheWholeCall) {
    PrivateDir dir, files;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(files.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;

    // An ITransport of its own that answers kSize (14) without calling back, and an
    // object of another interface without dump or shell-command hooks.
    std::optional<ChildProcess> other = ChildProcess::start(
            {PELK_TEST_SERVICE_PATH}, {env[0], "PELK_IT_PARENT_PID=" + std::to_string(getpid())});
    ASSERT_TRUE(other);
    // The process was started without waiting for it to publish anything, so the first step waits
    // for the name before the others use it. A missing callback is only remarked on, with exit
    // code 0, unless --expect-callback turns it into an error on standard error with exit code 1.
    // With --no-callback none is awaited and none is mentioned.
    runSteps({{{"wait", kName, "--timeout", "30000"}, 0, {"published by pid"}, {}},
              {{"call", "--param1", "14", "--text1", "abc", "--timeout", "1000"},
               0,
               {"invokeCmd: status ok, ret 3\n", "no onValues within 1000 ms (--timeout)\n"},
               {}},
              {{"call", "--param1", "14", "--timeout", "1000", "--expect-callback"},
               1,
               {"invokeCmd: status ok, ret 0\n"},
               {"transportctl: call: no onValues within 1000 ms (--timeout)\n"}},
              {{"call", "--param1", "14", "--no-callback"}, 0, {"ret 0"}, {}, {"onValues"}},
              {{"call", "--name", kEchoName},
               1,
               {},
               {"transportctl: call: " + kEchoName + " does not implement " + kInterface +
                "; its interface is pelk.test.IEcho: bad type ("}},
              {{"dump", "--name", kEchoName},
               1,
               {},
               {"transportctl: dump: " + kEchoName +
                " wrote nothing: it has no dump hook, or its hook printed nothing\n"}},
              {{"cmd", "--name", kEchoName, "stats"},
               1,
               {},
               {"transportctl: cmd: " + kEchoName +
                " has no shell-command hook: invalid operation (-38)\n"}}},
             env, deadline);
    // SIGKILL cannot be caught, so this process has no chance to withdraw its name. The service
    // started next in the same directory must be able to publish under it all the same.
    ASSERT_EQ(kill(other->pid(), SIGKILL), 0);
    EXPECT_FALSE(other->finish(deadline));

    std::optional<ChildProcess> service = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(service);
    // A payload whose onValues back is larger than the client's own limit.
    const std::string big = files.path() + "/big";
    // The temporary stream closes at once, so all 8000 bytes are in the file before a client reads
    // it.
    std::ofstream(big) << std::string(8000, 'x');
    // Without a count the delay applies to one call. The call that times out uses it up, so the
    // later call with the big file is not held back by it.
    runSteps({{{"cmd", "delay", "10000"}, 0, {"answered 10000 ms late"}, {}}}, env, deadline);
    const auto before = Clock::now();
    runSteps({{{"call", "--timeout", "200"},
               1,
               {},
               {"transportctl: call: no answer from " + kName +
                " within 200 ms (--timeout): timed out (-110)\n"}}},
             env, deadline);
    // The limit of 5 s lies between the timeout of 200 ms and the delay of 10 s: a loaded machine
    // still passes, while a client that waited for the answer would not.
    EXPECT_LT(Clock::now() - before, 5000ms) << "the timeout did not bound the call";
    // The lower limit is set for this client only. The call itself succeeds and returns 8000, the
    // number of bytes received, and just the callback with the same bytes exceeds the 4096 this
    // client accepts. The command therefore exits with 0 and explains why nothing came back.
    runSteps({{{"call", "--file1", big, "--timeout", "1000"},
               0,
               {"invokeCmd: status ok, ret 8000\n",
                "no onValues within 1000 ms (--timeout); an onValues carrying the 8000 payload "
                "bytes back is larger than this client accepts (4096 bytes, "
                "PELK_BINDER_MAX_TRANSACTION_SIZE), so the service cannot send it\n"},
               {}}},
             {env[0], "PELK_BINDER_MAX_TRANSACTION_SIZE=4096"}, deadline);
}

// The first half shows that unusable outputs are refused before any call is made, the second that
// an interrupted run still leaves complete files. Both use the same service, whose own lines tell
// when the benchmark has begun.
TEST(TransportctlConventions, BenchChecksItsOutputsFirstAndSigintStillWritesThem) {
    PrivateDir dir, files;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(files.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;
    // Started without --quiet, because the loop further down waits for the line it prints about a
    // call.
    std::optional<ChildProcess> service = startService(env, deadline);
    ASSERT_TRUE(service);

    const std::string missing = files.path() + "/no/such/dir/b.json";
    // A path that cannot be written is a failure at run time and exits with 1, while a wrong file
    // type or two outputs on standard output are usage errors and exit with 2. The last step asks
    // the service itself: "calls: 0 " shows that none of the three refusals came after a call.
    runSteps({{{"bench", "--json", missing},
               1,
               {},
               {"transportctl: bench: --json: cannot write " + missing +
                ": No such file or directory\n"}},
              {{"bench", "--plot", files.path() + "/b.png"},
               2,
               {},
               {"transportctl: bench: --plot writes SVG: name the file .svg (or - for standard "
                "output), not '" + files.path() + "/b.png'\n"}},
              {{"bench", "--json", "-", "--plot", "-"},
               2,
               {},
               {"transportctl: bench: only one of --json and --plot can be - (standard output)"}},
              {{"cmd", "stats"}, 0, {"calls: 0 "}, {}}},
             env, deadline);
    // With no warm-up the service is called 20 times and each of them must be in ok. Standard
    // output has to be pure JSON here, or jsonOf could not read it.
    if (std::optional<JsonValue> json =
                jsonOf({"bench", "--calls", "20", "--warmup", "0", "--quiet", "--json", "-"}, env,
                       deadline)) {
        EXPECT_EQ(member(*json, "ok").number, 20);
        EXPECT_FALSE(member(*json, "interrupted").boolean);
        EXPECT_GT(member(*json, "percentile_precision").number, 0);
    }

    // Slow calls, so that the service's line for the first measured one comes before
    // the run could end.
    runSteps({{{"cmd", "delay", "20", "100000"}, 0, {}, {}}}, env, deadline);
    const std::string json = files.path() + "/b.json", plot = files.path() + "/b.svg";
    // 600 seconds is ten times the deadline of the test, so only the signal can end this run in
    // time.
    std::optional<ChildProcess> bench =
            ChildProcess::start(ctl({"bench", "--seconds", "600", "--warmup", "0", "--json", json,
                                     "--plot", plot}),
                                env);
    ASSERT_TRUE(bench);
    // The trailing space keeps pid 123 from matching a line about pid 1234.
    const std::string from = "pid " + std::to_string(bench->pid()) + " ";
    // The earlier benchmark made calls too, so its lines may come first and are skipped by their
    // pid. The loop ends with the first line of the new process, or fails the test when no further
    // line can be read.
    for (;;) {
        std::optional<std::string> line = service->readLine(deadline);
        ASSERT_TRUE(line) << service->err();
        if (line->starts_with(from)) break;
    }
    ASSERT_EQ(kill(bench->pid(), SIGINT), 0);
    // 130 is 128 + 2, the shell's convention for a process ended by SIGINT, which is signal 2.
    EXPECT_EQ(bench->finish(deadline), 130) << bench->err();
    EXPECT_NE(bench->out().find("  stopped by SIGINT: the figures are of the calls made\n"),
              std::string::npos)
            << bench->out();
    // At least one call must be reported, since the signal was sent only after the service had
    // seen one.
    EXPECT_TRUE(std::regex_search(bench->err(),
                                  std::regex("^transportctl: bench: stopped by SIGINT after "
                                             "[1-9][0-9]* calls?\n$")))
            << bench->err();
    std::string error;
    // Both files are read after the process has ended, so what is found is what an interrupted run
    // leaves behind for good.
    std::optional<JsonValue> results = readJson(fileText(json), &error);
    ASSERT_TRUE(results) << error;
    EXPECT_TRUE(member(*results, "interrupted").boolean);
    EXPECT_GE(member(*results, "ok").number, 1);
    EXPECT_TRUE(xmlElements(fileText(plot), &error)) << error;
    EXPECT_NE(fileText(plot).find("answered ok; median"), std::string::npos);
}

// Each case runs one command that must fail and checks its exit code, its message and the origin
// of every other line on standard error.
TEST(TransportctlConventions, EveryErrorLineNamesItsCommandAndExitsNonZero) {
    PrivateDir dir, files;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(files.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;
    // The running service holds the default name, which is what makes the "serve" case fail to
    // publish it.
    std::optional<ChildProcess> service = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(service);
    // A plain file stands where the service directory should be, so the messages must say that it
    // is not a directory and not merely that a service is absent.
    const std::string plainFile = files.path() + "/not-a-directory";
    std::ofstream(plainFile) << "x";
    const std::vector<std::string> atFile = {"PELK_BINDER_DIR=" + plainFile};

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        std::string line;
    };
    // Exit code 2 marks arguments the tool refuses itself and 1 a command that was tried and
    // failed. "cmd fail bogus" belongs to the second kind: the words after cmd are judged by the
    // service, so the tool only passes on its answer of bad value.
    const Case cases[] = {
            {{"serve"}, env, 1, "transportctl: serve: cannot publish '" + kName + "'"},
            {{"list"},
             atFile,
             1,
             "transportctl: list: cannot read the service directory " + plainFile +
                     " ($PELK_BINDER_DIR): bad value (-22); the service directory " + plainFile +
                     " (PELK_BINDER_DIR) is not a directory\n"},
            {{"call"},
             atFile,
             1,
             "transportctl: call: no service " + kName + " in " + plainFile +
                     " ($PELK_BINDER_DIR): name not found (-2); the service directory " +
                     plainFile + " (PELK_BINDER_DIR) is not a directory\n"},
            {{"info", "extra"}, env, 2, "transportctl: info: unexpected argument 'extra'\n"},
            {{"wait", "--timeout", "x"},
             env,
             2,
             "transportctl: wait: --timeout must be milliseconds from 0 to 3600000, not 'x'\n"},
            {{"call", "--no-callback", "--expect-callback"},
             env,
             2,
             "transportctl: call: --expect-callback waits for a callback, which --no-callback "
             "leaves out\n"},
            {{"completion", "zsh"},
             env,
             2,
             "transportctl: completion: give the shell: bash, the only one supported\n"},
            {{"cmd", "fail", "bogus"},
             env,
             1,
             "transportctl: cmd: the service answered bad value (-22)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("transportctl " + joined(c.args));
        const Finished run = runToEnd(ctl(c.args), c.env, deadline);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        // Each line is the tool's, prefixed by the command, its usage, the runtime's own
        // ("binder: ...") or the service's words passed on.
        std::istringstream lines(run.err);
        // The line in the table is only searched for, so other output around it would go
        // unnoticed. Here each line has to come from a known source, and those of the tool must
        // carry the command's name.
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.starts_with("transportctl: " + c.args[0] + ": ") ||
                        line.starts_with("usage: transportctl " + c.args[0] + " ") ||
                        line.starts_with("binder: ") ||
                        line.find("('help' lists") != std::string::npos)
                    << line;
        }
    }
    // Kept out of the table because an unknown command cannot be named as a prefix: the line
    // starts with "transportctl: unknown command", which the check of the prefixes would reject.
    runSteps({{{"bogus"}, 2, {}, {"transportctl: unknown command 'bogus'\n"}}}, env, deadline);
}

// Runs the generated script in a real bash and then takes the words it offers from its text to
// look them up in the manual page.
TEST(TransportctlConventions, CompletionAndManualCoverTheCommandTable) {
    PrivateDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<std::string> env = {"PELK_BINDER_DIR=" + dir.path()};
    const auto deadline = Clock::now() + kDeadline;
    // Needed for the cases that complete a service name, which must offer the one that is
    // published now.
    std::optional<ChildProcess> service = startService(env, deadline, {"--quiet"});
    ASSERT_TRUE(service);

    const Finished generated = runToEnd(ctl({"completion", "bash"}), env, deadline);
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    const std::string script = dir.path() + "/completion.bash";
    // The script is stored in the service directory itself, and the completions of a name must
    // still give the service alone.
    std::ofstream(script) << generated.out;
    struct Case {
        std::vector<std::string> words;
        std::string replies;
    };
    // The words are those typed after the tool's name, and the last one is being completed. An
    // empty last word means that the cursor stands after a space and everything suitable is
    // offered. "list" takes no plain argument, so nothing is offered there.
    const Case cases[] = {
            {{"ca"}, "call\n"},
            {{"co"}, "completion\n"},
            {{"bench", "--pl"}, "--plot\n"},
            {{"call", "--expect"}, "--expect-callback\n"},
            {{"wait", ""}, kName + "\n"},
            {{"info", "--name", ""}, kName + "\n"},
            {{"cmd", "de"}, "delay\n"},
            {{"completion", ""}, "bash\n"},
            {{"list", "x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.words));
        // Imitates what bash sets up for a completion function: word 0 is the tool, and COMP_CWORD
        // is the index of the last word. {"bench", "--pl"} gives three words and index 2. The
        // quotes keep an empty word as an element of its own.
        std::string words = "'" + std::string(TRANSPORTCTL_PATH) + "'";
        for (const std::string& word : c.words) words += " '" + word + "'";
        // With no replies printf still prints one empty line, which grep removes, so "no
        // completion" compares equal to "". grep then exits with 1, which is why the output is
        // checked and the exit code is not.
        const Finished run = runToEnd(
                {"/bin/bash", "-c",
                 "source '" + script + "'; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                         std::to_string(c.words.size()) +
                         "; _transportctl; printf '%s\\n' \"${COMPREPLY[@]}\" | grep -v '^$'"},
                env, deadline);
        EXPECT_EQ(run.out, c.replies) << run.err;
    }

    // Every command and option the script offers is in the manual (roff writes '-' as
    // "\-").
    const std::string manual = fileText(PELK_SOURCE_DIR "/docs/transportctl.1");
    ASSERT_FALSE(manual.empty());
    // Takes only lists written out literally in the script. One that contains a '$' is put
    // together when the script runs and has no fixed words to look up.
    const std::regex offered("_transportctl_words \"([^\"$]*)\"");
    size_t words = 0;
    for (std::sregex_iterator it(generated.out.begin(), generated.out.end(), offered), end;
         it != end; ++it) {
        std::istringstream list((*it)[1].str());
        for (std::string word; list >> word; ++words) {
            std::string roff;
            // The option --plot becomes \-\-plot. The font marks placed around it below demand the
            // whole word in bold, so "call" is not satisfied by a longer word that contains it.
            for (char c : word) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manual.find("\\fB" + roff + "\\fR"), std::string::npos) << word;
        }
    }
    // Guards the loop itself: if the pattern no longer matched the script, no word would be looked
    // up and the test would pass without checking anything.
    EXPECT_GT(words, 40u);
}

}  // namespace
}  // namespace transportctl_test
