// The small world of an integration test: the test service and the helper client as
// processes, the service's proxy, one call of the service's operations, a callback that
// records what reaches it, a watch on a binder's death, and threads joined with a bound.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <binder/binder_ibinder.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process_harness.h"
#include "service_protocol.h"

namespace pelk_it {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::ITransport;
using Bytes = std::vector<uint8_t>;

// The test service running in its own process, and this process's way to it.
struct ServiceProcess {
    std::unique_ptr<ChildProcess> process;
    ndk::SpAIBinder binder;
    std::shared_ptr<ITransport> transport;
};

// The test service's and the helper client's programs.
const char* testServicePath();
const char* testClientPath();

// Starts the test service with `args` and `env` and waits for its name. On failure
// (reported) the transport is empty.
ServiceProcess startService(TestPlace& place, const std::vector<std::string>& args = {},
                            const std::vector<std::pair<std::string, std::string>>& env = {});
// Starts the program `path` with `args` and `env` and waits for it to publish `name`,
// an ITransport. On failure (reported) the transport is empty.
ServiceProcess startPublisher(TestPlace& place, const std::string& path,
                              const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const std::string& name);

// A test with the test service running in a place of its own.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service = startService(place);
        ASSERT_NE(service.transport, nullptr);
    }

    TestPlace place;
    ServiceProcess service;
};

template <typename Param>
class ServiceTestWithParam : public ServiceTest, public ::testing::WithParamInterface<Param> {};

// How the service's onValues reaches this process: nested, on the thread that waits in
// invokeCmd, which needs no thread pool; or later from the service's worker, on this
// process's pool.
struct CallbackRoad {
    const char* name;
    Op op;
    bool onCallersThread;
};
inline constexpr CallbackRoad kNestedRoad{"NestedInsideTheCall", kReport, true};
inline constexpr CallbackRoad kWorkerRoad{"LaterFromAWorker", kReportLater, false};
inline void PrintTo(const CallbackRoad& road, std::ostream* os) {
    *os << road.name;
}
// Makes this process ready for `road`.
void prepareFor(const CallbackRoad& road);

// Starts the helper client holding `holds` callbacks in the service under ids from
// `firstId` (and what `moreArgs` ask), and waits for it to say so. Null on failure
// (reported).
std::unique_ptr<ChildProcess> startHoldingClient(TestPlace& place, int holds, int firstId,
                                                 const std::vector<std::string>& moreArgs = {});

// The service's answer to one operation.
struct Outcome {
    int32_t code = 0;  // codeOf the status
    int32_t ret = 0;   // written only when code is 0
};
Outcome call(ITransport& service, Op op, int32_t param2,
             const std::shared_ptr<IInvokeCmdCB>& callback = nullptr, const Bytes& data1 = {},
             const Bytes& data2 = {});
// ret of an operation that must succeed; a failure is reported and gives -1.
int32_t ask(ITransport& service, Op op, int32_t param2 = 0,
            const std::shared_ptr<IInvokeCmdCB>& callback = nullptr);

// A count that threads raise and others wait for. Safe to call from any thread.
class EventCount {
  public:
    void raise();
    // True when the count reaches `n` before `deadline`.
    bool waitFor(int n, Clock::time_point deadline);
    int value();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;  // guarded by mutex_
};

// One onValues as the callback saw it.
struct Report {
    int32_t param = 0;
    Bytes data1;
    Bytes data2;
    std::thread::id thread;
    pid_t callingPid = 0;
    bool handlingTransaction = false;
};

// A callback that keeps every onValues it receives and tells `destroyed`, when given,
// that it is gone. onValues may run on any thread.
class RecordingCallback : public BnInvokeCmdCB {
  public:
    explicit RecordingCallback(std::shared_ptr<EventCount> destroyed = nullptr)
        : destroyed_(std::move(destroyed)) {}
    ~RecordingCallback() override;

    ndk::ScopedStatus onValues(int32_t param, const Bytes& data1, const Bytes& data2) override;

    // Raised once per onValues.
    EventCount& calls() { return calls_; }
    std::vector<Report> reports();

  private:
    const std::shared_ptr<EventCount> destroyed_;
    EventCount calls_;
    std::mutex mutex_;
    std::vector<Report> reports_;  // guarded by mutex_
};

// Death recipients linked to one remote binder under `cookies` cookies, each counting
// its notifications. Deleted (waiting for a running notification) when destroyed.
class DeathWatch {
  public:
    DeathWatch(AIBinder* binder, int cookies);
    ~DeathWatch();
    DeathWatch(const DeathWatch&) = delete;
    DeathWatch& operator=(const DeathWatch&) = delete;

    bool linked() const { return linked_; }
    // Notifications received for cookie `i`.
    EventCount& deaths(int i) { return *cookies_[size_t(i)]; }

  private:
    static void onDied(void* cookie);
    AIBinder_DeathRecipient* recipient_;
    std::vector<std::unique_ptr<EventCount>> cookies_;
    bool linked_ = true;
};

// Threads that run one piece of work each and are joined with a bound. A thread that
// has not finished by then is left running detached, so its work must hold what it
// uses by value. One thread at a time drives the group.
class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup() { (void)joinBy(Clock::now() + kDeadline); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts `count` threads running `work(i)`, i from 0.
    void start(int count, std::function<void(int)> work);
    // Joins every thread; false when some have not finished by `deadline`.
    [[nodiscard]] bool joinBy(Clock::time_point deadline);

  private:
    std::shared_ptr<EventCount> finished_ = std::make_shared<EventCount>();
    std::vector<std::thread> threads_;
};

// Runs `work` on `count` threads at once and joins them by `deadline`.
[[nodiscard]] bool runOnThreads(int count, std::function<void(int)> work,
                                Clock::time_point deadline);

// A byte string that names one call, so that answers mixed up between calls show.
Bytes tagged(int thread, int call, size_t length);

}  // namespace pelk_it
