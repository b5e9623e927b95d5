// The transaction size limit in both directions, and the interface token check, for
// calls between processes.
#include <gtest/gtest.h>

#include <string>

#include "test_world.h"

namespace pelk_it {
namespace {

using TokenTest = ServiceTest;

// Sends payloads and hand-written requests to a service in a process of its own and compares the
// status that comes back with the one expected. The size tests use 2 MiB because it lies between
// the default maximum of 1048576 bytes and the raised one of 8 MiB, so the same call fails under
// the first and passes under the second. Where a request must not get through, the served-calls
// count, asked before and after, shows whether the service saw it.
constexpr int32_t kTwoMiB = 2 * 1024 * 1024;
// Held as text, "8388608", because it is passed to the service as the value of an environment
// variable.
const std::string kEightMiB = std::to_string(8 * 1024 * 1024);

// This process's maximum for sessions opened while it lives; the old one afterwards.
class ScopedMaxTransactionSize {
  public:
    // The getter runs in the initializer, before the body changes the maximum, so old_ holds the
    // value to go back to.
    explicit ScopedMaxTransactionSize(size_t bytes) : old_(ABinderHost_getMaxTransactionSize()) {
        // 0 leaves the current maximum alone; the destructor then only writes the same value back.
        if (bytes != 0) ABinderHost_setMaxTransactionSize(bytes);
    }
    // Runs also when an ASSERT leaves the test early, so a raised maximum does not reach the next
    // test.
    ~ScopedMaxTransactionSize() { ABinderHost_setMaxTransactionSize(old_); }

  private:
    const size_t old_;
};

TEST(SizeLimitTest, RequestBeyondTheServicesMaximumFailsOnTheSenderAndTheSessionGoesOn) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> serviceEnv;
        int32_t expectedCode;
    } cases[] = {
            {"default maximum", {}, STATUS_FAILED_TRANSACTION},
            {"maximum raised by the service", {{"PELK_BINDER_MAX_TRANSACTION_SIZE", kEightMiB}}, 0},
    };
    // The service gets its maximum from its environment at the start, so each case needs a new
    // process.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlace place;
        ServiceProcess service = startService(place, {}, c.serviceEnv);
        ASSERT_NE(service.transport, nullptr);
        // The comparison further down relies on this question not being counted as a served call
        // itself.
        const int32_t served = ask(*service.transport, kCount, kServedCalls);

        Outcome big = call(*service.transport, kSize, 0, nullptr, Bytes(size_t(kTwoMiB)));

        EXPECT_EQ(big.code, c.expectedCode);
        if (c.expectedCode == 0) {
            // The service answers with the number of bytes that arrived, here 2097152.
            EXPECT_EQ(big.ret, kTwoMiB);
            continue;
        }
        // Nothing reached the service, and the same session still carries calls.
        EXPECT_EQ(ask(*service.transport, kCount, kServedCalls), served);
        EXPECT_EQ(ask(*service.transport, kSize, 0, nullptr), 0);
        EXPECT_TRUE(AIBinder_isAlive(service.binder.get()));
    }
}

// Regression: a maximum that could not be read was ignored without a word.
TEST(SizeLimitTest, MaximumThatCannotBeReadIsNamedAndTheDefaultHolds) {
    // "4MiB" and "1e6" start with digits, so a parser that stops at the first other character
    // would accept them as 4 and 1. "0" and "-1" lie below the range, and "99999999999" lies above
    // its upper bound of 2147479551.
    for (const char* value : {"4MiB", "abc", "0", "-1", "99999999999", "1e6"}) {
        SCOPED_TRACE(value);
        TestPlace place;
        ServiceProcess service = startService(place, {}, {{"PELK_BINDER_MAX_TRANSACTION_SIZE", value}});
        ASSERT_NE(service.transport, nullptr);

        // 2 MiB is above the default of 1048576 bytes, so this failure shows that the default is
        // in force and not a larger value.
        EXPECT_EQ(call(*service.transport, kSize, 0, nullptr, Bytes(size_t(kTwoMiB))).code,
                  STATUS_FAILED_TRANSACTION);
        // Read once without waiting: the message has to be written by the time the call has
        // failed.
        const std::string said = service.process->stderrText();
        EXPECT_NE(said.find(std::string("binder: PELK_BINDER_MAX_TRANSACTION_SIZE=") + value +
                            " is not a whole number of bytes from 1 to 2147479551; the default "
                            "of 1048576 bytes is used\n"),
                  std::string::npos)
                << said;
    }
}

TEST(SizeLimitTest, CallbackBeyondTheClientsMaximumFailsInTheServiceAndTheSessionGoesOn) {
    const struct {
        const char* name;
        size_t clientMaximum;  // 0: the default
        int32_t expectedCode;
    } cases[] = {
            {"default maximum", 0, STATUS_FAILED_TRANSACTION},
            {"maximum raised by the client", 8 * 1024 * 1024, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the service is started, so that the session opens under this maximum,
        // and destroyed after it, as locals go in reverse order.
        ScopedMaxTransactionSize maximum(c.clientMaximum);
        TestPlace place;
        ServiceProcess service = startService(place);
        ASSERT_NE(service.transport, nullptr);
        auto callback = ndk::SharedRefBase::create<RecordingCallback>();

        // The service sends 2 MiB back through the callback and answers with the status it got for
        // that, so the callback's failure shows up here as the result of an outer call that
        // worked.
        EXPECT_EQ(ask(*service.transport, kReportBig, kTwoMiB, callback), c.expectedCode);

        const int expectedCalls = c.expectedCode == 0 ? 1 : 0;
        // An ASSERT, because the next check reads element 0.
        ASSERT_EQ(callback->reports().size(), size_t(expectedCalls));
        if (expectedCalls) {
            EXPECT_EQ(callback->reports()[0].data1.size(), size_t(kTwoMiB));
        }
        // A small callback still goes through on the same session.
        EXPECT_EQ(ask(*service.transport, kReportBig, 100, callback), 0);
        // The refused callback left no report, so the total is 1 in the first case and 2 in the
        // second.
        EXPECT_EQ(callback->reports().size(), size_t(expectedCalls + 1));
    }
}

// A request written by hand: `token` (none when null) and then invokeCmd's fields for
// kSize with three bytes.
ndk::ScopedParcel handWrittenRequest(AIBinder* binder, const char* token) {
    ndk::ScopedParcel request;
    EXPECT_EQ(ABinderHost_newRequest(binder, request.outPtr()), STATUS_OK);
    AParcel* p = request.get();
    // The failure is already reported above; the caller gets the empty parcel.
    if (p == nullptr) return request;
    const int8_t three[3] = {1, 2, 3};
    // Null writes nothing, so the byte array stands where the token belongs. That differs from "",
    // which writes a string of length 0.
    if (token) {
        EXPECT_EQ(AParcel_writeString(p, token, int32_t(strlen(token))), STATUS_OK);
    }
    // A parcel carries no field names, so these writes must keep the order in which the service
    // reads them.
    EXPECT_EQ(AParcel_writeByteArray(p, three, 3), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(p, kSize), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(p, 0), STATUS_OK);
    EXPECT_EQ(AParcel_writeByteArray(p, three, 0), STATUS_OK);
    EXPECT_EQ(AParcel_writeStrongBinder(p, nullptr), STATUS_OK);
    return request;
}

TEST_F(TokenTest, RequestWithAnotherTokenIsRefusedWithBadTypeBeforeTheService) {
    // A named local, since the table below keeps only the pointer from c_str().
    const std::string longer = std::string(ITransport::descriptor) + "2";
    const struct {
        const char* name;
        const char* token;
        binder_status_t expected;
    } cases[] = {
            {"the service's own token", ITransport::descriptor, STATUS_OK},
            {"the callback's token", IInvokeCmdCB::descriptor, STATUS_BAD_TYPE},
            {"a prefix of the service's token", "vendor.pelk.hardware.transport.ITrans",
             STATUS_BAD_TYPE},
            {"the service's token and more", longer.c_str(), STATUS_BAD_TYPE},
            {"an empty token", "", STATUS_BAD_TYPE},
            {"no token at all", nullptr, STATUS_BAD_TYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One service handles all the cases, so the count is taken anew each time: a refused
        // request must leave it as it is, the accepted one must raise it by one.
        const int32_t served = ask(*service.transport, kCount, kServedCalls);
        ndk::ScopedParcel request = handWrittenRequest(service.binder.get(), c.token);
        ndk::ScopedParcel reply;

        // The transaction takes over the request parcel, hence the pointer to its pointer.
        EXPECT_EQ(AIBinder_transact(service.binder.get(), FIRST_CALL_TRANSACTION, request.outPtr(),
                                    reply.outPtr(), FLAG_PRIVATE_VENDOR),
                  c.expected);

        if (c.expected != STATUS_OK) {
            EXPECT_EQ(ask(*service.transport, kCount, kServedCalls), served);
            continue;
        }
        ndk::ScopedStatus status;
        int32_t ret = 0;
        // The status header comes before the return value in the reply and has to be read first.
        ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.outPtr()), STATUS_OK);
        EXPECT_TRUE(AStatus_isOk(status.get()));
        EXPECT_EQ(AParcel_readInt32(reply.get(), &ret), STATUS_OK);
        EXPECT_EQ(ret, 3);
        EXPECT_EQ(ask(*service.transport, kCount, kServedCalls), served + 1);
    }
}

}  // namespace
}  // namespace pelk_it
