// Introspection across processes: transportctl threads and doctor on real chain services
// (pools of one thread) and on this process, which is a client that publishes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "chain_world.h"
#include "test_world.h"

namespace pelk_it {
namespace {

// These tests put real processes into a known state of waiting, run transportctl as a child and
// match its printed text and exit code. The usual way is a client thread whose call leads to a
// callback that HeldCallback keeps open; once its arrival is counted, the wait surely exists and
// the tool can look. The callback is released after the tool has run, except for the deadlock,
// which forms only after the release. States that no event announces are polled for with runUntil.
constexpr uid_t kOtherUid = 65534;  // nobody
constexpr const char* kSetpriv = "/usr/bin/setpriv";

struct ToolRun {
    // Stays -1 when the tool does not start, misses the deadline or dies by a signal, so none of
    // these can pass for the tool's own 0 or 1.
    int exitCode = -1;
    std::string out;
};

// Runs transportctl (through `prefix`, a program and its first arguments, when given).
ToolRun runTool(TestPlace& place, const std::vector<std::string>& args,
                std::vector<std::string> prefix = {}) {
    std::string program = TRANSPORTCTL_PATH;
    std::vector<std::string> all = args;
    if (!prefix.empty()) {
        // The prefix's first word becomes the program and transportctl moves into its arguments:
        // {setpriv, --reuid=N} with {threads} runs setpriv with --reuid=N, transportctl, threads.
        program = prefix.front();
        prefix.erase(prefix.begin());
        prefix.push_back(TRANSPORTCTL_PATH);
        all.insert(all.begin(), prefix.begin(), prefix.end());
    }
    ToolRun run;
    auto tool = ChildProcess::start(place, program, all);
    if (!tool) return run;
    // One deadline covers both reading the output and waiting for the exit.
    const auto deadline = Clock::now() + kDeadline;
    while (auto line = tool->readLine(deadline)) run.out += *line + "\n";
    auto status = tool->waitForExit(deadline);
    if (status && WIFEXITED(*status)) run.exitCode = WEXITSTATUS(*status);
    return run;
}

// Runs `args` until its output holds `wanted` or the deadline passes; the last run.
ToolRun runUntil(TestPlace& place, const std::vector<std::string>& args, const std::string& wanted) {
    const auto deadline = Clock::now() + kDeadline;
    ToolRun run;
    // Runs at least once, and gives back the last run even when `wanted` never came, so the
    // caller's expectation fails with that output printed.
    do {
        run = runTool(place, args);
    } while (run.out.find(wanted) == std::string::npos && Clock::now() < deadline);
    return run;
}

// A callback that holds every onValues until released, counting those that arrived.
class HeldCallback : public BnInvokeCmdCB {
  public:
    // Counts the arrival before blocking, so a test that sees it knows the caller is waiting. The
    // wait is bounded and its result ignored: a test that never releases gets a late OK instead of
    // a hang.
    ndk::ScopedStatus onValues(int32_t, const Bytes&, const Bytes&) override {
        arrived.raise();
        (void)released.waitFor(1, Clock::now() + kDeadline);
        return ndk::ScopedStatus(AStatus_newOk());
    }
    EventCount arrived;
    // Works as a gate: one raise lets through every call held now or arriving later.
    EventCount released;
};

// An empty route ends at this service, while a service name sends the call on to that service
// after the callback. `ret` stays 0 if the call brings no answer.
Outcome hop(ITransport& service, const std::string& route, const std::shared_ptr<IInvokeCmdCB>& cb) {
    int32_t ret = 0;
    ndk::ScopedStatus status =
            service.invokeCmd(Bytes(route.begin(), route.end()), kChainHop, 0, {}, cb, &ret);
    return Outcome{AStatus_getStatus(status.get()), ret};
}

TEST(IntrospectionTest, HealthySystemHasNothingToReport) {
    TestPlace place;
    ServiceProcess a = startChainService(place, "a");
    ASSERT_NE(a.transport, nullptr);
    // A finished call first, so that the doctor also has to tell a past call from a waiting one.
    EXPECT_EQ(hop(*a.transport, "", nullptr).code, 0);
    ToolRun doctor = runTool(place, {"doctor", "--threshold", "0"});
    EXPECT_EQ(doctor.exitCode, 0) << doctor.out;
    // The two processes are the chain service and this test itself.
    EXPECT_NE(doctor.out.find("nothing found in 2 process(es)"), std::string::npos) << doctor.out;
}

TEST(IntrospectionTest, ThreadsShowTheChainOfACallInFlight) {
    TestPlace place;
    ServiceProcess a = startChainService(place, "a");
    ASSERT_NE(a.transport, nullptr);
    auto held = ndk::SharedRefBase::create<HeldCallback>();
    ThreadGroup caller;
    std::shared_ptr<ITransport> service = a.transport;
    // The thread captures its own shared_ptr to the proxy and to the callback, so neither depends
    // on the test's locals.
    caller.start(1, [service, held](int) { (void)hop(*service, "", held); });
    // From here until the release both waits are in place: the client's in invokeCmd and the
    // service's in onValues.
    ASSERT_TRUE(held->arrived.waitFor(1, Clock::now() + kDeadline));
    ToolRun threads = runTool(place, {"threads"});
    // The output is already captured, so the call can end before anything is checked.
    held->released.raise();
    ASSERT_TRUE(caller.joinBy(Clock::now() + kDeadline));
    EXPECT_EQ(threads.exitCode, 0) << threads.out;
    const std::string me = "pid " + std::to_string(getpid());
    const std::string it = "pid " + std::to_string(a.process->pid());
    // This process's thread waits in invokeCmd, the service's serves it and waits in the
    // nested onValues, which this process's waiting thread serves: one chain.
    for (const std::string& step :
         {"chain " + std::to_string(getpid()) + ".", me + " (", " waits for " + it + ": ITransport.invokeCmd",
          it + " (pelk_chain_service) thread ", " serves ITransport.invokeCmd for " + me,
          " waits for " + me + ": IInvokeCmdCB.onValues", " serves IInvokeCmdCB.onValues for " + it}) {
        // Each fragment is searched for by itself, so their order is not checked. The dot after
        // the pid in the chain fragment keeps pid 12 from matching chain 123.
        EXPECT_NE(threads.out.find(step), std::string::npos) << step << "\n" << threads.out;
    }
    // Each side's sessions and names: this process reached the service's name.
    EXPECT_NE(threads.out.find("; reaches " + chainServiceName("a") + " (" + it + "); sessions with " +
                               it + " (uid " + std::to_string(getuid()) + ")\n"),
              std::string::npos)
            << threads.out;
    EXPECT_NE(threads.out.find("; publishes " + chainServiceName("a") + "; sessions with " + me),
              std::string::npos)
            << threads.out;
}

TEST(IntrospectionTest, DoctorNamesAStarvedPool) {
    TestPlace place;
    ServiceProcess a = startChainService(place, "a");
    ASSERT_NE(a.transport, nullptr);
    auto held = ndk::SharedRefBase::create<HeldCallback>();
    ThreadGroup callers;
    std::shared_ptr<ITransport> service = a.transport;
    // The first call holds the only pool thread; the second waits for it.
    callers.start(1, [service, held](int) { (void)hop(*service, "", held); });
    // The order matters: if the second call came first, it would carry no callback, finish at once
    // and leave nobody waiting.
    ASSERT_TRUE(held->arrived.waitFor(1, Clock::now() + kDeadline));
    callers.start(1, [service](int) { (void)hop(*service, "", nullptr); });
    // Nothing signals that the second call has reached the service's queue, so the doctor is run
    // again until it sees it.
    ToolRun doctor = runUntil(place, {"doctor", "--threshold", "0"}, "starvation");
    ToolRun threads = runTool(place, {"threads"});
    held->released.raise();
    ASSERT_TRUE(callers.joinBy(Clock::now() + kDeadline));
    // Exit code 1 means a finding, against 0 for the healthy system.
    EXPECT_EQ(doctor.exitCode, 1) << doctor.out;
    const std::string it = "pid " + std::to_string(a.process->pid()) + " (pelk_chain_service)";
    EXPECT_NE(doctor.out.find("starvation: " + it + " has all 1 of 1 pool threads busy"),
              std::string::npos)
            << doctor.out;
    EXPECT_NE(doctor.out.find("1 call(s) wait for a pool thread:\n  pid " + std::to_string(getpid())),
              std::string::npos)
            << doctor.out;
    // The busy thread waits for a callback that this process is about to answer, so there is no
    // cycle and a full pool alone must not be called one.
    EXPECT_EQ(doctor.out.find("deadlock"), std::string::npos) << doctor.out;
    // threads says so too, for the process whose pool is full.
    EXPECT_NE(threads.out.find(it + ": pool started, at most 1, 1 pool threads, 1 busy, 1 call(s) "
                                    "waiting for a pool thread (the oldest for "),
              std::string::npos)
            << threads.out;
}

TEST(IntrospectionTest, DoctorNamesADeadlockAcrossTwoServices) {
    TestPlace place;
    ServiceProcess a = startChainService(place, "a");
    ServiceProcess b = startChainService(place, "b");
    ASSERT_NE(a.transport, nullptr);
    ASSERT_NE(b.transport, nullptr);
    // Shared by both calls, so that one count shows when both services are inside their callbacks.
    auto held = ndk::SharedRefBase::create<HeldCallback>();
    ThreadGroup clients;
    std::shared_ptr<ITransport> first = a.transport;
    std::shared_ptr<ITransport> second = b.transport;
    // Each service's only thread enters its call, then both go on to the other at once.
    clients.start(1, [first, held](int) { (void)hop(*first, chainServiceName("b"), held); });
    clients.start(1, [second, held](int) { (void)hop(*second, chainServiceName("a"), held); });
    // Both pool threads must be taken before either goes on. Otherwise one call could pass through
    // the other, still idle service and finish, and no cycle would form.
    ASSERT_TRUE(held->arrived.waitFor(2, Clock::now() + kDeadline));
    // One raise frees both callbacks; a then calls b and b calls a, each needing the other's only
    // thread.
    held->released.raise();
    ToolRun doctor = runUntil(place, {"doctor"}, "deadlock");
    EXPECT_EQ(doctor.exitCode, 1) << doctor.out;
    EXPECT_NE(doctor.out.find("deadlock: 2 threads wait on each other in a cycle:"), std::string::npos)
            << doctor.out;
    // Looks for each service separately, because the cycle may be printed starting from either
    // one.
    for (const ServiceProcess* s : {&a, &b}) {
        const std::string pid = "pid " + std::to_string(s->process->pid()) + " (pelk_chain_service) thread ";
        EXPECT_NE(doctor.out.find(pid), std::string::npos) << pid << "\n" << doctor.out;
    }
    EXPECT_NE(doctor.out.find("serving ITransport.invokeCmd for pid " + std::to_string(getpid()) +
                              ", waits "),
              std::string::npos)
            << doctor.out;
    EXPECT_NE(doctor.out.find("to answer ITransport.invokeCmd"), std::string::npos) << doctor.out;
    // The services end; the clients' calls fail instead of hanging.
    a.process->kill9();
    b.process->kill9();
    EXPECT_TRUE(clients.joinBy(Clock::now() + kDeadline));
}

TEST(IntrospectionTest, DoctorNamesACallWaitingForAPoolNeverStarted) {
    TestPlace place;
    ServiceProcess service = startService(place);
    ASSERT_NE(service.transport, nullptr);
    // The service's worker calls back later, outside any chain: the call needs a pool
    // thread of this process, which never starts its pool.
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    // Succeeds although the callback cannot be delivered, because the report is sent apart from
    // this call.
    EXPECT_EQ(call(*service.transport, kReportLater, 5, callback).code, 0);
    ToolRun doctor = runUntil(place, {"doctor"}, "pool never started");
    EXPECT_EQ(doctor.exitCode, 1) << doctor.out;
    // The expected text holds this test program's name, so renaming the program breaks the match.
    const std::string me = "pid " + std::to_string(getpid()) + " (debug_socket_test)";
    EXPECT_NE(doctor.out.find("pool never started: " + me + " has 1 call(s) waiting but never "
                              "started its binder thread pool:\n  pid " +
                              std::to_string(service.process->pid()) + " ("),
              std::string::npos)
            << doctor.out;
    EXPECT_NE(doctor.out.find(" to answer IInvokeCmdCB.onValues"), std::string::npos) << doctor.out;
    // Confirms that the report was really stuck and not merely slow.
    EXPECT_EQ(callback->calls().value(), 0);
}

TEST(IntrospectionTest, WatchdogNamesACallThatWaitsTooLong) {
    TestPlace place;
    // The variable is set for the service alone, so the warning is looked for in the service's
    // stderr.
    ServiceProcess a = startChainService(place, "a", {{"PELK_BINDER_WARN_SLOW_MS", "20"}});
    ASSERT_NE(a.transport, nullptr);
    auto held = ndk::SharedRefBase::create<HeldCallback>();
    ThreadGroup caller;
    std::shared_ptr<ITransport> service = a.transport;
    caller.start(1, [service, held](int) { (void)hop(*service, "", held); });
    ASSERT_TRUE(held->arrived.waitFor(1, Clock::now() + kDeadline));
    // The service's thread waits in onValues, which this process holds.
    const std::string wanted = "binder: pid " + std::to_string(a.process->pid()) + " thread ";
    const auto deadline = Clock::now() + kDeadline;
    std::string text;
    // Holding the callback until the warning shows makes the wait long enough on a machine of any
    // speed, without a fixed sleep.
    while ((text = a.process->stderrText()).find(wanted) == std::string::npos &&
           Clock::now() < deadline) {
        std::this_thread::yield();
    }
    held->released.raise();
    ASSERT_TRUE(caller.joinBy(Clock::now() + kDeadline));
    // Read again after the call has ended, so that a second warning printed in the meantime is
    // seen by the check below.
    text = a.process->stderrText();
    // Depth 2 is the nested onValues, below the client's invokeCmd at depth 1; the chain's name
    // begins with the pid of this process, where it started.
    EXPECT_TRUE(std::regex_search(
            text, std::regex(wanted + "\\d+ has waited \\d+ ms \\(over PELK_BINDER_WARN_SLOW_MS=20\\) "
                                      "for pid " + std::to_string(getpid()) +
                             " to answer vendor.pelk.hardware.transport.IInvokeCmdCB.onValues, in chain " +
                             std::to_string(getpid()) + "\\.\\d+\\.\\d+ at depth 2\n")))
            << text;
    // Once per call.
    EXPECT_EQ(text.find(wanted), text.rfind(wanted)) << text;
}

TEST(IntrospectionTest, AnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing";
    TestPlace place;
    ServiceProcess a = startChainService(place, "a");
    ASSERT_NE(a.transport, nullptr);
    const std::string mine = "pid " + std::to_string(a.process->pid()) + " (";
    // A control run: the same user does see the service's line, so its absence from the other
    // user's output means something.
    ToolRun same = runTool(place, {"threads"});
    ASSERT_NE(same.out.find(mine), std::string::npos) << same.out;
    // Opened wide, so that only the introspection's own check stands in the way; the
    // service directory's owner rule alone would keep the other user out as well.
    const std::string dir = place.serviceDir();
    const std::string socket = dir + "/.introspect." + std::to_string(a.process->pid());
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    const std::string uid = std::to_string(kOtherUid);
    // Clearing the supplementary groups matters as well, since setting the uid and gid alone would
    // leave root's groups in place.
    ToolRun other = runTool(place, {"threads"},
                            {kSetpriv, "--reuid=" + uid, "--regid=" + uid, "--clear-groups"});
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_NE(other.exitCode, 0) << other.out;
    EXPECT_EQ(other.out.find(mine), std::string::npos) << other.out;
}

}  // namespace
}  // namespace pelk_it
