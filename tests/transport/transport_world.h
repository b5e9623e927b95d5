// The small world the bindings' tests share: counting test doubles for both
// interfaces, scripted remotes, readable statuses, and a fixture that proves from the
// runtime's counters that every parcel and status made during a test was released.
#pragma once

#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <aidl/vendor/pelk/hardware/transport/BpInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BpTransport.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCBDefault.h>
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>
#include <aidl/vendor/pelk/hardware/transport/ITransportDefault.h>
#include <binder/binder_parcel_utils.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loopback.h"

namespace transport_test {

using aidl::vendor::pelk::hardware::transport::BnInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::BnTransport;
using aidl::vendor::pelk::hardware::transport::BpInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::BpTransport;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCB;
using aidl::vendor::pelk::hardware::transport::IInvokeCmdCBDefault;
using aidl::vendor::pelk::hardware::transport::ITransport;
using aidl::vendor::pelk::hardware::transport::ITransportDefault;

using Bytes = std::vector<uint8_t>;

inline constexpr transaction_code_t kMethod = FIRST_CALL_TRANSACTION;
inline constexpr transaction_code_t kVersion = 0x00FFFFFF;
inline constexpr transaction_code_t kHash = 0x00FFFFFE;
inline constexpr const char* kHashText = "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";

// What a status says, for comparisons and readable failures.
struct StatusView {
    binder_exception_t exception = EX_NONE;
    // The transport code for EX_TRANSACTION_FAILED, the service code for
    // EX_SERVICE_SPECIFIC, else 0.
    int32_t code = 0;

    static StatusView ok() { return {}; }
    static StatusView failed(binder_status_t code) { return {EX_TRANSACTION_FAILED, code}; }
    static StatusView serviceSpecific(int32_t code) { return {EX_SERVICE_SPECIFIC, code}; }
    static StatusView of(const AStatus* status);

    bool operator==(const StatusView&) const = default;
};
void PrintTo(const StatusView& status, std::ostream* out);

inline StatusView statusOf(const ndk::ScopedStatus& status) {
    return StatusView::of(status.get());
}

// The runtime's counts of live parcels and statuses.
struct LiveHandles {
    int64_t parcels = ABinderHost_debugLiveParcels();
    int64_t statuses = ABinderHost_debugLiveStatuses();
    bool operator==(const LiveHandles&) const = default;
};
void PrintTo(const LiveHandles& handles, std::ostream* out);

// A test whose objects all live inside the test body: at its end the runtime must
// hold no more parcels or statuses than at its start, and no default implementation
// stays installed. Set up and torn down on the test's thread.
class TransportTest : public ::testing::Test {
  protected:
    void TearDown() override;

  private:
    LiveHandles before_;
};

// A service that records its calls and answers with `answer` (OK by default) and
// `retToStore` (stored only when set). When `reportThroughCallback` is set it calls
// onValues(param1 + param2, data2, data1) on the callback it was given before answering.
// Configure it before its first call; calls may then come from any thread (the records
// are guarded).
class RecordingService : public BnTransport {
  public:
    struct Call {
        Bytes data1;
        int32_t param1;
        int32_t param2;
        Bytes data2;
        std::shared_ptr<IInvokeCmdCB> callback;
    };

    std::function<ndk::ScopedStatus()> answer = [] { return ndk::ScopedStatus(AStatus_newOk()); };
    std::optional<int32_t> retToStore;
    bool reportThroughCallback = false;

    ndk::ScopedStatus invokeCmd(const Bytes& data1, int32_t param1, int32_t param2,
                                const Bytes& data2, const std::shared_ptr<IInvokeCmdCB>& callback,
                                int32_t* ret) override;

    std::vector<Call> calls();
    // The statuses onValues returned when reporting through the callback.
    std::vector<StatusView> reports();

  private:
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<StatusView> reports_;
};

// A callback that records onValues and answers with `answer` (OK by default). Configure
// it before its first call; calls may then come from any thread (the records are
// guarded).
class RecordingCallback : public BnInvokeCmdCB {
  public:
    struct Call {
        int32_t param;
        Bytes data1;
        Bytes data2;
    };

    std::function<ndk::ScopedStatus()> answer = [] { return ndk::ScopedStatus(AStatus_newOk()); };

    ndk::ScopedStatus onValues(int32_t param, const Bytes& data1, const Bytes& data2) override;

    std::vector<Call> calls();

  private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Transactions a scripted remote has received, by code. Safe to use from any thread.
class TransactionLog {
  public:
    void record(transaction_code_t code);
    int count(transaction_code_t code) const;
    int total() const;

  private:
    mutable std::mutex mutex_;
    std::vector<transaction_code_t> codes_;
};

// A stand-in remote with `descriptor` that logs every transaction into `log` and lets
// `answer` reply to it.
ndk::SpAIBinder scriptedRemote(const char* descriptor, std::shared_ptr<TransactionLog> log,
                               loopback::TransactionHandler answer);

// A reply writer: `status` as the status header, then `writeFields` when it is OK.
// Returns 0 like a remote's dispatch would, or the first failing write.
binder_status_t replyWith(AParcel* out, const AStatus* status,
                          const std::function<binder_status_t(AParcel*)>& writeFields = {});

// Asks `iface` for its version and hash, into out-parameters that hold other values
// first so that the answers show, and expects OK with these answers.
template <typename Interface>
void expectVersionAndHash(Interface& iface, int32_t version, const std::string& hash) {
    int32_t askedVersion = version + 1;
    std::string askedHash = hash + "-";
    EXPECT_EQ(statusOf(iface.getInterfaceVersion(&askedVersion)), StatusView::ok());
    EXPECT_EQ(askedVersion, version);
    EXPECT_EQ(statusOf(iface.getInterfaceHash(&askedHash)), StatusView::ok());
    EXPECT_EQ(askedHash, hash);
}

}  // namespace transport_test
