// The interposed platform operations: these definitions come before the runtime's
// shared library in the process's symbol lookup, also for the bindings; each records
// its call and forwards to the runtime's own definition.
#include "request_log.h"

#include <binder/binder_parcel.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace transport_test {
namespace {

// The log that records now, or null; the interposers reach it only through this pointer. It is
// constant-initialised, so calls made by initialisers before main find null and are forwarded
// unrecorded.
std::atomic<RequestLog*> activeLog{nullptr};

}  // namespace

// The runtime's own definition of the operation `name`.
template <typename Function>
Function* runtimeDefinition(const char* name) {
    // RTLD_NEXT starts the search after the module that holds this code. A search from the
    // beginning would find the interposer itself, which would then call itself without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "dlsym(RTLD_NEXT, %s): not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Function*>(symbol);
}

// The exchange succeeds only while the pointer is null, so a second log cannot take over the calls
// meant for the first; it ends the process instead.
RequestLog::RequestLog() {
    RequestLog* expected = nullptr;
    if (!activeLog.compare_exchange_strong(expected, this)) {
        std::fprintf(stderr, "RequestLog: another log is already recording\n");
        std::abort();
    }
}

RequestLog::~RequestLog() { activeLog.store(nullptr); }

// Counts from this call on, with 1 for the next write by that function. A later call replaces the
// arrangement, and nth 0 cancels it.
void RequestLog::failWrite(const std::string& function, int nth, binder_status_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = function;
    failIn_ = nth;
    failWith_ = status;
}

std::vector<RequestLog::Transaction> RequestLog::transactions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transactions_;
}

// Gives the names in the order of the calls. The binder is compared by address alone and need not
// be alive.
std::vector<std::string> RequestLog::countCallsOn(const AIBinder* binder) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> calls;
    for (const auto& [function, on] : counts_) {
        if (on == binder) calls.push_back(function);
    }
    return calls;
}

std::vector<int32_t> RequestLog::byteArrayLengths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return byteArrayLengths_;
}

// Static because the interposed C functions have no log at hand. The lock ends with this function,
// before the call is forwarded, so a transaction that leads to further recorded calls does not
// deadlock.
void RequestLog::recordTransaction(transaction_code_t code, binder_flags_t flags) {
    if (RequestLog* log = activeLog.load()) {
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->transactions_.push_back({code, flags});
    }
}

void RequestLog::recordCount(const char* function, const AIBinder* binder) {
    if (RequestLog* log = activeLog.load(); log && binder) {
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->counts_.emplace_back(function, binder);
    }
}

void RequestLog::recordByteArray(int32_t length) {
    if (RequestLog* log = activeLog.load()) {
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->byteArrayLengths_.push_back(length);
    }
}

binder_status_t RequestLog::writeOutcome(const char* function) {
    RequestLog* log = activeLog.load();
    if (log == nullptr) return STATUS_OK;
    std::lock_guard<std::mutex> lock(log->mutex_);
    if (log->failIn_ == 0 || log->failing_ != function) return STATUS_OK;
    // Counts down only for writes of the chosen function. With failIn_ at 2, the first goes from 2
    // to 1 and succeeds, the second reaches 0 and returns failWith_, and the third finds 0 above
    // and succeeds, so one write fails.
    return --log->failIn_ == 0 ? log->failWith_ : STATUS_OK;
}

}  // namespace transport_test

using transport_test::RequestLog;
using transport_test::runtimeDefinition;

extern "C" binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code,
                                             AParcel** in, AParcel** out, binder_flags_t flags) {
    static auto* const forward = runtimeDefinition<decltype(AIBinder_transact)>("AIBinder_transact");
    RequestLog::recordTransaction(code, flags);
    return forward(binder, code, in, out, flags);
}

extern "C" void AIBinder_incStrong(AIBinder* binder) {
    static auto* const forward = runtimeDefinition<decltype(AIBinder_incStrong)>("AIBinder_incStrong");
    RequestLog::recordCount("AIBinder_incStrong", binder);
    forward(binder);
}

// Recorded before forwarding, because the binder may be gone afterwards; only its address is kept.
extern "C" void AIBinder_decStrong(AIBinder* binder) {
    static auto* const forward = runtimeDefinition<decltype(AIBinder_decStrong)>("AIBinder_decStrong");
    RequestLog::recordCount("AIBinder_decStrong", binder);
    forward(binder);
}

// A write that the log makes fail returns its status without writing; `record` runs
// first.
#define FAILABLE_WRITE(name, params, args, record)                                 \
    extern "C" binder_status_t name params {                                       \
        static auto* const forward = runtimeDefinition<decltype(name)>(#name);     \
        record;                                                                    \
        if (binder_status_t status = RequestLog::writeOutcome(#name); status != STATUS_OK) { \
            return status;                                                         \
        }                                                                          \
        return forward args;                                                       \
    }

// The name given here is also the text that failWrite needs, letter for letter, since writeOutcome
// compares the two.
FAILABLE_WRITE(AParcel_writeInt32, (AParcel * parcel, int32_t value), (parcel, value), (void)0)
FAILABLE_WRITE(AParcel_writeByteArray, (AParcel * parcel, const int8_t* array, int32_t length),
               (parcel, array, length), RequestLog::recordByteArray(length))
FAILABLE_WRITE(AParcel_writeStrongBinder, (AParcel * parcel, AIBinder* binder), (parcel, binder),
               (void)0)
