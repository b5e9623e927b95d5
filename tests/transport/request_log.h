// Records what the bindings ask of the platform while they build and send a request:
// each transaction's code and flags, the reference count calls on binders, and the
// lengths of byte arrays; and makes a chosen write fail, to see what a proxy does then.
//
// The test executable defines those platform operations itself; each records its call
// while a RequestLog is alive and forwards to the runtime's. Safe to use from any
// thread; at most one log is alive at a time.
#pragma once

#include <binder/binder_ibinder.h>

#include <mutex>
#include <string>
#include <vector>

namespace transport_test {

class RequestLog {
  public:
    struct Transaction {
        transaction_code_t code;
        binder_flags_t flags;
    };

    RequestLog();
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // The `nth` call (from 1) of the parcel write `function` from now on fails with
    // `status` and writes nothing; later calls go through.
    void failWrite(const std::string& function, int nth, binder_status_t status);

    std::vector<Transaction> transactions() const;
    // "AIBinder_incStrong" or "AIBinder_decStrong", once per call on `binder`.
    std::vector<std::string> countCallsOn(const AIBinder* binder) const;
    // The length of every byte array handed to the platform.
    std::vector<int32_t> byteArrayLengths() const;

    // Used by the interposed operations.
    static void recordTransaction(transaction_code_t code, binder_flags_t flags);
    static void recordCount(const char* function, const AIBinder* binder);
    static void recordByteArray(int32_t length);
    // The status a write of `function` must fail with now, or STATUS_OK.
    static binder_status_t writeOutcome(const char* function);

  private:
    mutable std::mutex mutex_;
    std::vector<Transaction> transactions_;                                  // guarded by mutex_
    std::vector<std::pair<std::string, const AIBinder*>> counts_;           // guarded by mutex_
    std::vector<int32_t> byteArrayLengths_;                                  // guarded by mutex_
    std::string failing_;                                                    // guarded by mutex_
    int failIn_ = 0;                      // guarded by mutex_; calls of failing_ until it fails
    binder_status_t failWith_ = STATUS_OK;  // guarded by mutex_
};

}  // namespace transport_test
