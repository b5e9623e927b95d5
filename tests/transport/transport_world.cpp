// The shared test world of the bindings' tests (see transport_world.h).
#include "transport_world.h"

#include <algorithm>

namespace transport_test {

// Reduces statuses to comparable values, records what the test doubles receive, and scripts
// remotes and their replies. The doubles and TransactionLog write under their mutex and return
// copies, so a test can read them while calls still arrive. A call is recorded before it is
// answered, so one that is answered with an error is in the records too. For other exceptions than
// the two below, code stays 0 and just the exception is compared.
StatusView StatusView::of(const AStatus* status) {
    StatusView view;
    view.exception = AStatus_getExceptionCode(status);
    if (view.exception == EX_TRANSACTION_FAILED) {
        view.code = AStatus_getStatus(status);
    } else if (view.exception == EX_SERVICE_SPECIFIC) {
        view.code = AStatus_getServiceSpecificError(status);
    }
    return view;
}

void PrintTo(const StatusView& status, std::ostream* out) {
    *out << ABinderHost_exceptionName(status.exception);
    if (status.exception == EX_TRANSACTION_FAILED) {
        *out << " (" << ABinderHost_statusName(status.code) << ", " << status.code << ")";
    } else if (status.exception == EX_SERVICE_SPECIFIC) {
        *out << " (" << status.code << ")";
    }
}

void PrintTo(const LiveHandles& handles, std::ostream* out) {
    *out << handles.parcels << " parcels, " << handles.statuses << " statuses";
}

void TransportTest::TearDown() {
    // A default left installed would reach the tests that follow, and it is dropped before the
    // handles are counted.
    ITransport::default_impl.reset();
    IInvokeCmdCB::default_impl.reset();
    // LiveHandles() reads the counters now; before_ read them when the fixture was constructed,
    // ahead of the test body.
    EXPECT_EQ(LiveHandles(), before_) << "parcels or statuses were not released";
}

ndk::ScopedStatus RecordingService::invokeCmd(const Bytes& data1, int32_t param1, int32_t param2,
                                              const Bytes& data2,
                                              const std::shared_ptr<IInvokeCmdCB>& callback,
                                              int32_t* ret) {
    {
        // The lock ends with this block: onValues below may run code that calls calls() or
        // invokeCmd again, which would deadlock on a held mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({data1, param1, param2, data2, callback});
    }
    if (reportThroughCallback && callback != nullptr) {
        ndk::ScopedStatus reported = callback->onValues(param1 + param2, data2, data1);
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(statusOf(reported));
    }
    // When unset, *ret is left as the caller passed it. The store happens even if answer() then
    // returns an error.
    if (retToStore) {
        *ret = *retToStore;
    }
    return answer();
}

std::vector<RecordingService::Call> RecordingService::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<StatusView> RecordingService::reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

// As in the service, the lock is released before answer() runs, so a test's answer may read
// calls().
ndk::ScopedStatus RecordingCallback::onValues(int32_t param, const Bytes& data1,
                                              const Bytes& data2) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({param, data1, data2});
    }
    return answer();
}

std::vector<RecordingCallback::Call> RecordingCallback::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void TransactionLog::record(transaction_code_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
}

int TransactionLog::count(transaction_code_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(codes_.begin(), codes_.end(), code));
}

int TransactionLog::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(codes_.size());
}

ndk::SpAIBinder scriptedRemote(const char* descriptor, std::shared_ptr<TransactionLog> log,
                               loopback::TransactionHandler answer) {
    return loopback::makeStandIn(
            descriptor, [log, answer](transaction_code_t code, const AParcel* in, AParcel* out) {
                // Logged ahead of the answer, so total() also counts transactions that `answer`
                // fails.
                log->record(code);
                return answer(code, in, out);
            });
}

binder_status_t replyWith(AParcel* out, const AStatus* status,
                          const std::function<binder_status_t(AParcel*)>& writeFields) {
    binder_status_t written = AParcel_writeStatusHeader(out, status);
    // An error status is followed by no fields. The result tells whether the writing worked, so a
    // reply carrying an error status still returns STATUS_OK.
    if (written == STATUS_OK && AStatus_isOk(status) && writeFields) {
        written = writeFields(out);
    }
    return written;
}

}  // namespace transport_test
