// The stubs' dispatch, driven with hand-written requests: which codes are served,
// what the meta codes answer, how a request that cannot be read is refused before the
// implementation runs, and what a reply holds for each answer of the implementation.
#include <gtest/gtest.h>

#include <functional>

#include "interface_sides.h"

namespace transport_test {
namespace {

using WriteFields = std::function<void(AParcel*)>;

// Keeps two levels of failure apart: the status of the transaction as a whole, and the reply,
// whose header carries the implementation's own status. The reply is worth reading only when the
// transaction status is OK.
struct Outcome {
    binder_status_t transport;
    ndk::ScopedParcel reply;
};

// Sends `code` with the fields that `write` puts after the interface token.
Outcome send(AIBinder* binder, transaction_code_t code, const WriteFields& write = {}) {
    ndk::ScopedParcel request;
    // Creates the request and writes the interface token, so the first field a writer adds is the
    // first argument the stub reads.
    EXPECT_EQ(AIBinder_prepareTransaction(binder, request.outPtr()), STATUS_OK);
    if (write) {
        write(request.get());
    }
    Outcome outcome;
    // The transaction takes over the request parcel through outPtr, so it must not be used after
    // this call.
    outcome.transport = AIBinder_transact(binder, code, request.outPtr(),
                                          outcome.reply.outPtr(), FLAG_PRIVATE_VENDOR);
    return outcome;
}

// Moves the read position past the header, so it has to run before the result is read or atEnd is
// asked. An unreadable header leaves the status pointer empty, and the fallback keeps that from
// being dereferenced.
StatusView readHeader(const AParcel* reply) {
    ndk::ScopedStatus status;
    EXPECT_EQ(AParcel_readStatusHeader(reply, status.outPtr()), STATUS_OK);
    return status.get() ? statusOf(status) : StatusView::failed(STATUS_UNKNOWN_ERROR);
}

// True once everything in the reply has been read. Called after the expected reads, it proves that
// nothing extra was sent.
bool atEnd(const AParcel* reply) {
    return AParcel_getDataPosition(reply) == AParcel_getDataSize(reply);
}

// Field writers for hand-written requests.
WriteFields bytes(Bytes value) {
    // The value is copied into the writer, which runs only later, inside send, when the temporary
    // it was built from is gone.
    return [value](AParcel* p) {
        AParcel_writeByteArray(p, reinterpret_cast<const int8_t*>(value.data()),
                               static_cast<int32_t>(value.size()));
    };
}
// Also stands in for the count of a byte array: -1 in that place makes a null array, and 64
// promises 64 bytes whether or not they follow.
WriteFields int32(int32_t value) {
    return [value](AParcel* p) { AParcel_writeInt32(p, value); };
}
WriteFields nullBinder() {
    return [](AParcel* p) { AParcel_writeStrongBinder(p, nullptr); };
}
// Runs the writers in the order given. An empty list adds nothing, which leaves a request holding
// the token alone.
WriteFields fields(std::vector<WriteFields> writers) {
    return [writers](AParcel* p) {
        for (const WriteFields& write : writers) write(p);
    };
}

template <typename Side>
class DispatchTest : public TransportTest {
  protected:
    // Declared before the binder because members are initialised in declaration order and the
    // binder is made from the stub.
    std::shared_ptr<typename Side::Stub> stub = ndk::SharedRefBase::create<typename Side::Stub>();
    ndk::SpAIBinder binder = stub->asBinder();
};
TYPED_TEST_SUITE(DispatchTest, BothSides, SideNames);

TYPED_TEST(DispatchTest, CodesOutsideThePackageAreUnknownAndReachNobody) {
    // The values lie at the edges of the range: 0 is below FIRST_CALL_TRANSACTION, which is 1, and
    // 16777216 is one past LAST_CALL_TRANSACTION, 0x00ffffff. 2 and 16777213 are within it but not
    // assigned.
    for (transaction_code_t code : {0u, 2u, 16777213u, 16777216u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        Outcome outcome = send(this->binder.get(), code);
        EXPECT_EQ(outcome.transport, STATUS_UNKNOWN_TRANSACTION);
    }
    EXPECT_TRUE(this->stub->calls().empty());
}

TYPED_TEST(DispatchTest, MetaCodesAreAnsweredWithThePackagesVersionAndHash) {
    {
        Outcome outcome = send(this->binder.get(), kVersion);
        ASSERT_EQ(outcome.transport, STATUS_OK);
        EXPECT_EQ(readHeader(outcome.reply.get()), StatusView::ok());
        int32_t version = 0;
        EXPECT_EQ(AParcel_readInt32(outcome.reply.get(), &version), STATUS_OK);
        EXPECT_EQ(version, 1);
        EXPECT_TRUE(atEnd(outcome.reply.get()));
    }
    {
        Outcome outcome = send(this->binder.get(), kHash);
        ASSERT_EQ(outcome.transport, STATUS_OK);
        EXPECT_EQ(readHeader(outcome.reply.get()), StatusView::ok());
        std::string hash;
        EXPECT_EQ(AParcel_readString(outcome.reply.get(), &hash, ndk::AParcel_stdStringAllocator),
                  STATUS_OK);
        EXPECT_EQ(hash, kHashText);
        EXPECT_TRUE(atEnd(outcome.reply.get()));
    }
    // Version and hash must come from the dispatch itself, without a recorded call to the
    // implementation.
    EXPECT_TRUE(this->stub->calls().empty());
}

TYPED_TEST(DispatchTest, EveryBinderMadeForAStubIsMarkedStable) {
    // A plain pointer that owns nothing. It is valid only until the fixture's binder is reset
    // below.
    AIBinder* first = this->binder.get();
    EXPECT_EQ(ABinderHost_getStability(first), ABINDER_HOST_STABILITY_VINTF);
    // Lets the test see the first binder die without keeping it alive.
    ndk::WeakBinderHolder firstWeak(AIBinder_Weak_new(first));
    this->binder.reset();
    // Promotion gives null only when no strong reference remains. If the first binder were still
    // there, asBinder could return it again and the second stability check would prove nothing.
    ASSERT_EQ(AIBinder_Weak_promote(firstWeak.get()), nullptr) << "the first binder lives on";
    ndk::SpAIBinder second = this->stub->asBinder();
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(ABinderHost_getStability(second.get()), ABINDER_HOST_STABILITY_VINTF);
}

// The status of reading a byte array whose count is `count`, as the platform reports it.
binder_status_t statusOfReadingByteArrayCount(int32_t count) {
    // Asks the platform for the expected status so that the tests need not fix a number. For -7 it
    // writes that value, rewinds, and reads it back as the count of an array.
    ndk::ScopedParcel parcel(AParcel_create());
    AParcel_writeInt32(parcel.get(), count);
    AParcel_setDataPosition(parcel.get(), 0);
    Bytes ignored;
    return AParcel_readByteArray(parcel.get(), &ignored, ndk::AParcel_stdVectorAllocator);
}

// The expected value is the status of the transaction, not one in a reply header, because the
// dispatch gives up before any answer exists.
struct BadRequest {
    const char* name;
    WriteFields write;
    binder_status_t expected;
};

void expectRefused(AIBinder* binder, const BadRequest& request) {
    SCOPED_TRACE(request.name);
    // Taken before the request and compared after it, so that a refusal halfway through the
    // arguments leaves no handle behind. The outcome of send is a temporary destroyed at the end
    // of its statement, so its parcels are gone by the second count.
    LiveHandles before;
    EXPECT_EQ(send(binder, kMethod, request.write).transport, request.expected);
    EXPECT_EQ(LiveHandles(), before);
}

TEST_F(TransportTest, InvokeCmdRequestsThatCannotBeReadNeverReachTheService) {
    auto service = ndk::SharedRefBase::create<RecordingService>();
    ndk::SpAIBinder binder = service->asBinder();
    // The first five requests stop one field later each time, so every read in the dispatch fails
    // once. The others break an array's count: 64 is announced where only the four bytes of one
    // integer follow, and -1 stands for a null array, which these arguments do not accept.
    const BadRequest requests[] = {
            {"no fields", fields({}), STATUS_NOT_ENOUGH_DATA},
            {"ends after data1", fields({bytes({1})}), STATUS_NOT_ENOUGH_DATA},
            {"ends after param1", fields({bytes({1}), int32(2)}), STATUS_NOT_ENOUGH_DATA},
            {"ends after param2", fields({bytes({1}), int32(2), int32(3)}),
             STATUS_NOT_ENOUGH_DATA},
            {"ends before the callback", fields({bytes({1}), int32(2), int32(3), bytes({4})}),
             STATUS_NOT_ENOUGH_DATA},
            {"data1 is a null array", fields({int32(-1)}), STATUS_UNEXPECTED_NULL},
            {"data1 has a negative count", fields({int32(-7)}),
             statusOfReadingByteArrayCount(-7)},
            {"data1 counts more bytes than follow", fields({int32(64), int32(0)}),
             STATUS_NOT_ENOUGH_DATA},
            {"data2 is a null array", fields({bytes({1}), int32(2), int32(3), int32(-1)}),
             STATUS_UNEXPECTED_NULL},
    };
    for (const BadRequest& request : requests) {
        expectRefused(binder.get(), request);
    }
    EXPECT_TRUE(service->calls().empty());
}

TEST_F(TransportTest, OnValuesRequestsThatCannotBeReadNeverReachTheCallback) {
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    ndk::SpAIBinder binder = callback->asBinder();
    // The bad count moves from data1 to data2 between the last two cases, so both arrays are shown
    // to be checked. In the last one, param 1 and data1 {2} read well before -7 is met.
    const BadRequest requests[] = {
            {"no fields", fields({}), STATUS_NOT_ENOUGH_DATA},
            {"ends after param", fields({int32(1)}), STATUS_NOT_ENOUGH_DATA},
            {"ends after data1", fields({int32(1), bytes({2})}), STATUS_NOT_ENOUGH_DATA},
            {"data1 is a null array", fields({int32(1), int32(-1)}), STATUS_UNEXPECTED_NULL},
            {"data2 has a negative count", fields({int32(1), bytes({2}), int32(-7)}),
             statusOfReadingByteArrayCount(-7)},
    };
    for (const BadRequest& request : requests) {
        expectRefused(binder.get(), request);
    }
    EXPECT_TRUE(callback->calls().empty());
}

TEST_F(TransportTest, InvokeCmdRepliesCarryRetOnlyAfterAnOkStatus) {
    struct Case {
        const char* name;
        std::function<AStatus*()> answer;
        // Empty means the implementation returns without touching its output pointer.
        std::optional<int32_t> stored;
        StatusView header;
        std::optional<int32_t> ret;  // what follows the header
    };
    // An OK answer that stored nothing must still send 0, so the output variable has to start at
    // zero. The two failures store 17, which must not appear in the reply.
    const Case cases[] = {
            {"OK with ret", AStatus_newOk, 17, StatusView::ok(), 17},
            {"OK without storing ret", AStatus_newOk, std::nullopt, StatusView::ok(), 0},
            {"a service error", [] { return AStatus_fromServiceSpecificError(3); }, 17,
             StatusView::serviceSpecific(3), std::nullopt},
            {"an error made from -74",
             [] { return AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION); }, 17,
             StatusView::failed(STATUS_UNKNOWN_TRANSACTION), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = ndk::SharedRefBase::create<RecordingService>();
        // Builds a new status for each call because ScopedStatus owns and deletes what it is
        // given.
        service->answer = [&c] { return ndk::ScopedStatus(c.answer()); };
        service->retToStore = c.stored;
        ndk::SpAIBinder binder = service->asBinder();
        // Bytes after the last argument are ignored.
        Outcome outcome = send(binder.get(), kMethod,
                               fields({bytes({1, 2}), int32(11), int32(22), bytes({}),
                                       nullBinder(), int32(12345)}));
        // Holds for the failing answers too: the implementation's error travels in the reply
        // header, while the transaction itself succeeds.
        ASSERT_EQ(outcome.transport, STATUS_OK);
        EXPECT_EQ(readHeader(outcome.reply.get()), c.header);
        if (c.ret) {
            // Differs from both expected results, 17 and 0, so a value that was never read cannot
            // pass for one.
            int32_t ret = -1;
            EXPECT_EQ(AParcel_readInt32(outcome.reply.get(), &ret), STATUS_OK);
            EXPECT_EQ(ret, *c.ret);
        }
        // For the failing answers this is the check that no result follows the header.
        EXPECT_TRUE(atEnd(outcome.reply.get()));
        auto calls = service->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].data1, Bytes({1, 2}));
        EXPECT_EQ(calls[0].param1, 11);
        EXPECT_EQ(calls[0].param2, 22);
        EXPECT_EQ(calls[0].data2, Bytes());
        EXPECT_EQ(calls[0].callback, nullptr);
    }
}

TEST_F(TransportTest, OnValuesRepliesAreTheStatusHeaderAlone) {
    struct Case {
        const char* name;
        std::function<AStatus*()> answer;
        StatusView header;
    };
    const Case cases[] = {
            {"OK", AStatus_newOk, StatusView::ok()},
            {"a service error", [] { return AStatus_fromServiceSpecificError(8); },
             StatusView::serviceSpecific(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto callback = ndk::SharedRefBase::create<RecordingCallback>();
        callback->answer = [&c] { return ndk::ScopedStatus(c.answer()); };
        ndk::SpAIBinder binder = callback->asBinder();
        // The two arrays differ in content and length, so arguments passed on in the wrong order
        // would be noticed.
        Outcome outcome = send(binder.get(), kMethod, fields({int32(-5), bytes({9}), bytes({8, 7})}));
        ASSERT_EQ(outcome.transport, STATUS_OK);
        EXPECT_EQ(readHeader(outcome.reply.get()), c.header);
        EXPECT_TRUE(atEnd(outcome.reply.get()));
        auto calls = callback->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].param, -5);
        EXPECT_EQ(calls[0].data1, Bytes({9}));
        EXPECT_EQ(calls[0].data2, Bytes({8, 7}));
    }
}

// What a binder of the service's class answers when no implementation is attached,
// asked directly and through the proxy that fromBinder makes for such a binder.
struct AnswersWithoutImplementation {
    // The starting values are the opposite of what the test expects, for instance OK here against
    // a dead object there. If the questions were never asked, the test would fail.
    binder_status_t method = STATUS_OK;
    bool proxyMade = false;
    StatusView methodThroughProxy;
    StatusView versionThroughProxy = StatusView::failed(STATUS_UNKNOWN_ERROR);
    int32_t version = 0;
};

// A service that, once its last owner is gone, makes a binder of its own class for
// itself: the binder's user data then holds no implementation, and the service asks
// that binder what it answers. Destroyed on the test's thread.
class ServiceLeavingAnEmptyBinder : public RecordingService {
  public:
    // The answers are written during destruction, so they must outlive the service.
    ServiceLeavingAnEmptyBinder(const AIBinder_Class* clazz, AnswersWithoutImplementation* answers)
        : clazz_(clazz), answers_(answers) {}
    // By now the last shared owner is gone, so no new owner can be obtained from this object. The
    // base class part is still whole, as base destructors run after this body.
    ~ServiceLeavingAnEmptyBinder() override {
        // AIBinder_new takes an untyped pointer. The cast settles which base's address goes in,
        // since no adjustment can happen once the type is lost.
        ndk::SpAIBinder empty(AIBinder_new(clazz_, static_cast<ndk::ICInterface*>(this)));
        answers_->method = send(empty.get(), kMethod).transport;
        std::shared_ptr<ITransport> proxy = ITransport::fromBinder(empty);
        answers_->proxyMade = dynamic_cast<BpTransport*>(proxy.get()) != nullptr;
        // Googletest's fatal assertions cannot be used in a destructor, so the result is only
        // recorded and the test body asserts on it.
        if (!answers_->proxyMade) return;
        int32_t ret = 0;
        answers_->methodThroughProxy = statusOf(proxy->invokeCmd({}, 0, 0, {}, nullptr, &ret));
        answers_->versionThroughProxy = statusOf(proxy->getInterfaceVersion(&answers_->version));
    }

  private:
    const AIBinder_Class* clazz_;
    AnswersWithoutImplementation* answers_;
};

TEST_F(TransportTest, AMethodCallWithoutImplementationIsADeadObjectButMetaCodesAreAnswered) {
    auto classOwner = ndk::SharedRefBase::create<RecordingService>();
    // The class stays valid after this temporary binder is gone, because the NDK never deletes a
    // binder class.
    const AIBinder_Class* clazz = AIBinder_getClass(classOwner->asBinder().get());
    AnswersWithoutImplementation answers;
    // Resetting the only owner runs the destructor within this statement, so the answers are
    // complete before the next line reads them.
    ndk::SharedRefBase::create<ServiceLeavingAnEmptyBinder>(clazz, &answers).reset();
    EXPECT_EQ(answers.method, STATUS_DEAD_OBJECT);
    ASSERT_TRUE(answers.proxyMade) << "fromBinder gave no proxy for a binder without an object";
    EXPECT_EQ(answers.methodThroughProxy, StatusView::failed(STATUS_DEAD_OBJECT));
    // Version 1 is reported although no object stands behind the binder, since meta codes do not
    // need one.
    EXPECT_EQ(answers.versionThroughProxy, StatusView::ok());
    EXPECT_EQ(answers.version, 1);
}

}  // namespace
}  // namespace transport_test
