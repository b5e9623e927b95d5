/*
 * Starts a service or client as a child process and gives a test the means to call it, collect its
 * callbacks and wait on other threads without hanging. A started service must first register its
 * name; only then is its binder turned into the proxy that the call helpers use. Callbacks, death
 * notifications and finished threads all signal through the same mutex-guarded counter, which a
 * test waits on up to a deadline. Startup failures are reported to gtest and also show in the
 * returned value, so callers must check it before going on.
 */
#include "test_world.h"

#include <binder/binder_process.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pelk_it {
namespace {

// Clamps at 0, so a deadline already past never becomes a negative timeout. Fractions are cut off:
// 2.9 ms left gives 2.
int32_t msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int32_t(std::max<int64_t>(0, left.count()));
}

}  // namespace

const char* testServicePath() { return PELK_TEST_SERVICE_PATH; }
const char* testClientPath() { return PELK_TEST_CLIENT_PATH; }

ServiceProcess startService(TestPlace& place, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env) {
    return startPublisher(place, testServicePath(), args, env, kServiceName);
}

ServiceProcess startPublisher(TestPlace& place, const std::string& path,
                              const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env,
                              const std::string& name) {
    ServiceProcess service;
    service.process = ChildProcess::start(place, path, args, env);
    if (service.process == nullptr) return service;
    service.binder.reset(
            ABinderHost_waitForService(name.c_str(), msLeft(Clock::now() + kDeadline)));
    // The child process stays in the returned struct even here, so the caller owns it and only the
    // transport tells that startup failed.
    if (service.binder.get() == nullptr) {
        ADD_FAILURE() << name << " did not appear in " << place.serviceDir();
        return service;
    }
    service.transport = ITransport::fromBinder(service.binder);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function
    // returns a value.
    EXPECT_NE(service.transport, nullptr) << "no ITransport behind " << name;
    return service;
}

void prepareFor(const CallbackRoad& road) {
    if (!road.onCallersThread) ABinderProcess_startThreadPool();
}

std::unique_ptr<ChildProcess> startHoldingClient(TestPlace& place, int holds, int firstId,
                                                 const std::vector<std::string>& moreArgs) {
    std::vector<std::string> args{kHoldFlag + std::to_string(holds),
                                  kFirstIdFlag + std::to_string(firstId)};
    args.insert(args.end(), moreArgs.begin(), moreArgs.end());
    auto client = ChildProcess::start(place, testClientPath(), args);
    if (client == nullptr) return nullptr;
    std::optional<std::string> line = client->readLine(Clock::now() + kDeadline);
    // An empty optional never equals the ready line, so a missing line and a wrong one both end
    // here.
    if (line != kReadyLine) {
        ADD_FAILURE() << "the helper client did not get ready; it said: "
                      << line.value_or("(nothing)");
        return nullptr;
    }
    return client;
}

Outcome call(ITransport& service, Op op, int32_t param2,
             const std::shared_ptr<IInvokeCmdCB>& callback, const Bytes& data1,
             const Bytes& data2) {
    Outcome outcome;
    outcome.code = codeOf(service.invokeCmd(data1, op, param2, data2, callback, &outcome.ret));
    return outcome;
}

int32_t ask(ITransport& service, Op op, int32_t param2,
            const std::shared_ptr<IInvokeCmdCB>& callback) {
    Outcome outcome = call(service, op, param2, callback);
    if (outcome.code != 0) {
        ADD_FAILURE() << "operation " << op << "(" << param2 << ") failed with " << outcome.code;
        return -1;
    }
    return outcome.ret;
}

// --- EventCount ---

void EventCount::raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    // Wakes all waiters because each may wait for a different count. Notifying under the lock
    // keeps a waiter from returning before the notification is done.
    changed_.notify_all();
}

bool EventCount::waitFor(int n, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested before sleeping, so raises that came earlier are not lost, and a count
    // already past `n` also passes.
    return changed_.wait_until(lock, deadline, [&] { return count_ >= n; });
}

int EventCount::value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

// --- RecordingCallback ---

RecordingCallback::~RecordingCallback() {
    if (destroyed_) destroyed_->raise();
}

ndk::ScopedStatus RecordingCallback::onValues(int32_t param, const Bytes& data1,
                                              const Bytes& data2) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(Report{param, data1, data2, std::this_thread::get_id(),
                                  AIBinder_getCallingPid(), AIBinder_isHandlingTransaction()});
    }
    // Raised only after the report is stored, so once `calls()` has reached n, `reports()` holds
    // at least n entries.
    calls_.raise();
    return ndk::ScopedStatus(AStatus_newOk());
}

std::vector<Report> RecordingCallback::reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

// --- DeathWatch ---

DeathWatch::DeathWatch(AIBinder* binder, int cookies)
    : recipient_(AIBinder_DeathRecipient_new(&DeathWatch::onDied)) {
    for (int i = 0; i < cookies; ++i) {
        // Each counter has its own allocation because its address is the cookie; growth of the
        // vector must not move it.
        cookies_.push_back(std::make_unique<EventCount>());
        if (AIBinder_linkToDeath(binder, recipient_, cookies_.back().get()) != STATUS_OK) {
            linked_ = false;
        }
    }
}

DeathWatch::~DeathWatch() {
    // Runs before the members are destroyed, so the counters behind the cookies outlive the
    // recipient.
    AIBinder_DeathRecipient_delete(recipient_);
}

void DeathWatch::onDied(void* cookie) {
    static_cast<EventCount*>(cookie)->raise();
}

// --- threads ---

void ThreadGroup::start(int count, std::function<void(int)> work) {
    auto shared = std::make_shared<std::function<void(int)>>(std::move(work));
    for (int i = 0; i < count; ++i) {
        // Captures shared pointers and no `this`, so a detached thread can outlive the group.
        threads_.emplace_back([shared, finished = finished_, i] {
            (*shared)(i);
            finished->raise();
        });
    }
}

bool ThreadGroup::joinBy(Clock::time_point deadline) {
    // Counts every thread since the last join: start(3) then start(2) waits for 5.
    const bool all = finished_->waitFor(int(threads_.size()), deadline);
    // One late thread detaches all of them, finished ones included.
    for (std::thread& t : threads_) all ? t.join() : t.detach();
    threads_.clear();
    // A fresh counter keeps late threads of this batch from being counted in the next.
    finished_ = std::make_shared<EventCount>();
    return all;
}

bool runOnThreads(int count, std::function<void(int)> work, Clock::time_point deadline) {
    ThreadGroup group;
    group.start(count, std::move(work));
    return group.joinBy(deadline);
}

Bytes tagged(int thread, int call, size_t length) {
    Bytes bytes(length);
    // The sum wraps to a byte: thread 2, call 3 starts at 62 + 21 = 83, then 84, 85.
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(thread * 31 + call * 7 + int(i));
    return bytes;
}

}  // namespace pelk_it
