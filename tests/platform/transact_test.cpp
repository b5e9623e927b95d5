// Transactions on a local binder: the interface token a request starts with, the
// token check, the transaction callback on the caller's thread, who owns the request
// and the reply, failures and flags.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Transactions are sent to probe binders living in this process. A request comes from prepare,
// which has the runtime write the token, or from ABinderHost_newRequest, which leaves it to the
// test; arguments follow, and send gives the parcel up and collects the reply. On the other side
// probe.answer stands for the service's code and probe.transactions counts its runs, which shows
// whether a refused request ever reached it. Snapshots of LiveCounts around the calls show that
// requests and replies are freed on success and on failure.
constexpr transaction_code_t kCode = FIRST_CALL_TRANSACTION;

// Uses EXPECT because a fatal assertion needs a function returning void; a failed read is recorded
// and the sink's text is returned as it stands.
std::string readText(const AParcel* parcel) {
    StringSink sink;
    EXPECT_EQ(STATUS_OK, AParcel_readString(parcel, &sink, stringSinkAllocator));
    return sink.text();
}

int32_t readInt(const AParcel* parcel) {
    // No test here expects -1, so a read that leaves the value untouched also fails the comparison
    // that follows.
    int32_t value = -1;
    EXPECT_EQ(STATUS_OK, AParcel_readInt32(parcel, &value));
    return value;
}

OwnedParcel prepare(AIBinder* binder) {
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder, &in));
    return OwnedParcel(in);
}

// Sends `request` (given up to the runtime) and returns the status; `reply` gets the
// reply, if any.
binder_status_t send(AIBinder* binder, OwnedParcel request, OwnedParcel* reply,
                     binder_flags_t flags = 0, transaction_code_t code = kCode) {
    // Released first, because the runtime takes the parcel over through the pointer; an owner kept
    // here would free it a second time.
    AParcel* in = request.release();
    AParcel* out = nullptr;
    binder_status_t status = AIBinder_transact(binder, code, &in, &out, flags);
    // Holds for refused calls as well as for successful ones, so callers must never reuse a
    // request after sending it.
    EXPECT_EQ(nullptr, in) << "the request was not taken over";
    // Replaces whatever the caller held; when the call leaves no reply, this makes it null.
    reply->reset(out);
    return status;
}

TEST(PrepareTransaction, WritesTheTokenOfTheBindersClassAndNothingElse) {
    // The empty descriptor is a real case: a token is still written, and it reads back as an empty
    // string.
    for (const char* descriptor : {kProbeDescriptor, "pelk.test.IOther", ""}) {
        SCOPED_TRACE(std::string("class '") + descriptor + "'");
        Probe probe;
        OwnedBinder binder = newProbeBinder(probe, defineProbeClass(descriptor));
        OwnedParcel request = prepare(binder.get());
        ASSERT_NE(nullptr, request);
        ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(request.get(), 0));
        EXPECT_EQ(descriptor, readText(request.get()));
        // After one string has been read, the position equals the size only if nothing follows the
        // token.
        EXPECT_EQ(AParcel_getDataSize(request.get()), AParcel_getDataPosition(request.get()));
    }
}

TEST(PrepareTransaction, RefusesNullWithoutMakingAParcel) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    // Taken after the binder is made, so that any difference comes from the refused calls.
    LiveCounts before;
    AParcel* in = nullptr;
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_prepareTransaction(nullptr, &in));
    EXPECT_EQ(nullptr, in);
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_prepareTransaction(binder.get(), nullptr));
    EXPECT_EQ(before, LiveCounts());
}

TEST(Transact, RunsTheCallbackOnTheCallersThreadWithTheRequestAfterItsToken) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    std::thread::id calleeThread;
    AIBinder* calleeBinder = nullptr;
    transaction_code_t calleeCode = 0;
    // Starts at -1 so that the 0 expected below can only come from the callback.
    int32_t replySizeAtStart = -1;
    int32_t argument = 0;
    std::string text;
    pid_t callingPid = 0;
    uid_t callingUid = 0;
    // Capturing locals by reference works because the callback runs before send returns; the
    // thread check below confirms that it is the same thread, so no locking is needed.
    probe.answer = [&](AIBinder* b, transaction_code_t code, const AParcel* in, AParcel* out) {
        calleeThread = std::this_thread::get_id();
        calleeBinder = b;
        calleeCode = code;
        callingPid = AIBinder_getCallingPid();
        callingUid = AIBinder_getCallingUid();
        replySizeAtStart = AParcel_getDataSize(out);
        // The first read already gives 21: the runtime has consumed the token before it calls the
        // service.
        argument = readInt(in);
        text = readText(in);
        AParcel_writeInt32(out, argument * 2);
        AParcel_writeString(out, "pong", 4);
        return STATUS_OK;
    };
    LiveCounts before;

    OwnedParcel request = prepare(binder.get());
    AParcel_writeInt32(request.get(), 21);
    AParcel_writeString(request.get(), "ping", 4);
    OwnedParcel reply;
    // A code other than the default of send shows that the code is passed on and not fixed; the
    // vendor flag must not change the outcome.
    ASSERT_EQ(STATUS_OK, send(binder.get(), std::move(request), &reply, FLAG_PRIVATE_VENDOR, kCode + 4));

    EXPECT_EQ(1, probe.transactions.load());
    EXPECT_EQ(std::this_thread::get_id(), calleeThread);
    EXPECT_EQ(binder.get(), calleeBinder);
    EXPECT_EQ(kCode + 4, calleeCode);
    EXPECT_EQ(getpid(), callingPid) << "a local caller is this process";
    EXPECT_EQ(getuid(), callingUid);
    EXPECT_EQ(0, replySizeAtStart) << "the callback gets a fresh reply";
    EXPECT_EQ(21, argument);
    EXPECT_EQ("ping", text);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(42, readInt(reply.get()));
    EXPECT_EQ("pong", readText(reply.get()));

    // The reply belongs to the caller and would still be counted, so it goes before the
    // comparison.
    reply.reset();
    EXPECT_EQ(before, LiveCounts()) << "request or reply left behind";
}

// A local transaction must give its callback the request from just after the token,
// and its caller the reply from the start, as one between processes does: device code
// leaves a parcel's position at the end of what it wrote.
TEST(Transact, PositionsLeftAtTheEndOfWritingDoNotCrossTheCall) {
    for (bool callerMovesRequest : {true, false}) {
        SCOPED_TRACE(callerMovesRequest ? "request left at its end by the caller"
                                        : "reply left at its end by the callback");
        Probe probe;
        OwnedBinder binder = newProbeBinder(probe);
        probe.answer = [&](AIBinder*, transaction_code_t, const AParcel* in,
                           AParcel* out) -> binder_status_t {
            int32_t argument = 0;
            // Returns the failure instead of using readInt, so a request left at its end shows up
            // as the status of the whole call.
            if (binder_status_t st = AParcel_readInt32(in, &argument); st != STATUS_OK) return st;
            AParcel_writeInt32(out, argument + 1);
            // The reply holds one 32-bit integer, so this leaves the position at 4; unless it is
            // rewound, the caller would read past the 42.
            if (!callerMovesRequest) AParcel_setDataPosition(out, AParcel_getDataSize(out));
            return STATUS_OK;
        };
        OwnedParcel request = prepare(binder.get());
        AParcel_writeInt32(request.get(), 41);
        // Moves past both the token and the 41. The runtime has to return to the start to check
        // the token and then hand over the position just after it.
        if (callerMovesRequest) AParcel_setDataPosition(request.get(), AParcel_getDataSize(request.get()));

        OwnedParcel reply;
        ASSERT_EQ(STATUS_OK, send(binder.get(), std::move(request), &reply));
        int32_t answer = 0;
        EXPECT_EQ(STATUS_OK, AParcel_readInt32(reply.get(), &answer));
        EXPECT_EQ(42, answer);
    }
}

TEST(TransactTokenCheck, ARequestWhoseTokenIsNotTheClassDescriptorIsRefused) {
    auto token = [](std::string text) {
        // The text is captured by value because the returned function outlives the parameter.
        return [text](AParcel* p) { AParcel_writeString(p, text.data(), int32_t(text.size())); };
    };
    const std::pair<const char*, std::function<void(AParcel*)>> cases[] = {
            {"another class's descriptor", token("pelk.test.IOther")},
            {"a prefix of the descriptor", token("pelk.test.IProb")},
            {"the descriptor and more", token("pelk.test.IProbe2")},
            {"the descriptor in another case", token("pelk.test.iprobe")},
            {"an empty token", token("")},
            {"a null token", [](AParcel* p) { AParcel_writeString(p, nullptr, -1); }},
            {"a number where the token goes", [](AParcel* p) { AParcel_writeInt32(p, 3); }},
            {"no token at all", [](AParcel*) {}},
    };
    for (const auto& [name, writeToken] : cases) {
        SCOPED_TRACE(name);
        Probe probe;
        OwnedBinder binder = newProbeBinder(probe);
        LiveCounts before;
        AParcel* in = nullptr;
        // A raw request is bound to the binder but empty; AIBinder_prepareTransaction would
        // already have written the right token.
        ASSERT_EQ(STATUS_OK, ABinderHost_newRequest(binder.get(), &in));
        OwnedParcel request(in);
        writeToken(request.get());
        // Each case has this argument after its token; with no token at all, the 5 itself lies
        // where the token belongs.
        AParcel_writeInt32(request.get(), 5);

        OwnedParcel reply;
        // A wrong token is a type mismatch, distinct from the STATUS_BAD_VALUE given for a request
        // that belongs to another binder.
        EXPECT_EQ(STATUS_BAD_TYPE, send(binder.get(), std::move(request), &reply));
        EXPECT_EQ(nullptr, reply);
        EXPECT_EQ(0, probe.transactions.load()) << "the callback ran for a foreign request";
        EXPECT_EQ(before, LiveCounts());
    }
}

TEST(TransactTokenCheck, AHandWrittenTokenThatMatchesIsAccepted) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    int32_t argument = 0;
    probe.answer = [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel*) {
        argument = readInt(in);
        return STATUS_OK;
    };
    AParcel* in = nullptr;
    ASSERT_EQ(STATUS_OK, ABinderHost_newRequest(binder.get(), &in));
    OwnedParcel request(in);
    EXPECT_EQ(0, AParcel_getDataSize(request.get())) << "a raw request starts empty";
    // The length is given in bytes and leaves out the terminating zero.
    AParcel_writeString(request.get(), kProbeDescriptor, int32_t(strlen(kProbeDescriptor)));
    AParcel_writeInt32(request.get(), 5);

    OwnedParcel reply;
    EXPECT_EQ(STATUS_OK, send(binder.get(), std::move(request), &reply));
    EXPECT_EQ(5, argument);
}

TEST(Transact, AFailingCallbackReturnsItsStatusAndNoReply) {
    // Some of these are statuses the runtime itself reports, such as STATUS_BAD_VALUE for unknown
    // flags; coming from a callback they must pass through unchanged.
    for (binder_status_t failure : {STATUS_UNKNOWN_TRANSACTION, STATUS_DEAD_OBJECT, STATUS_BAD_VALUE,
                                    STATUS_FAILED_TRANSACTION, STATUS_PERMISSION_DENIED}) {
        SCOPED_TRACE(ABinderHost_statusName(failure));
        Probe probe;
        OwnedBinder binder = newProbeBinder(probe);
        probe.answer = [&](AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
            AParcel_writeInt32(out, 7);  // a reply begun, then abandoned
            return failure;
        };
        LiveCounts before;
        OwnedParcel reply;
        // The snapshot precedes the request, so the comparison below covers both the request and
        // the reply that was begun.
        EXPECT_EQ(failure, send(binder.get(), prepare(binder.get()), &reply));
        EXPECT_EQ(nullptr, reply);
        EXPECT_EQ(1, probe.transactions.load());
        EXPECT_EQ(before, LiveCounts()) << "the abandoned reply was not freed";
    }
}

TEST(Transact, OnlyTheDevicesFlagsAreAccepted) {
    const binder_flags_t known[] = {0, FLAG_ONEWAY, FLAG_CLEAR_BUF, FLAG_PRIVATE_VENDOR,
                                    FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR};
    // The last entry pairs a known flag with an unknown bit: one valid flag must not excuse the
    // rest.
    const binder_flags_t unknown[] = {0x02, 0x04, 0x10, 0x40, 0x80000000u, 0xffffffffu,
                                      FLAG_PRIVATE_VENDOR | 0x02};
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    LiveCounts before;
    for (binder_flags_t flags : known) {
        SCOPED_TRACE("known flags " + std::to_string(flags));
        int calls = probe.transactions.load();
        OwnedParcel reply;
        EXPECT_EQ(STATUS_OK, send(binder.get(), prepare(binder.get()), &reply, flags));
        // Checked straight after send, so even a one-way call to a local binder has run its
        // callback by the time it returns.
        EXPECT_EQ(calls + 1, probe.transactions.load());
    }
    for (binder_flags_t flags : unknown) {
        SCOPED_TRACE("unknown flags " + std::to_string(flags));
        OwnedParcel reply;
        EXPECT_EQ(STATUS_BAD_VALUE, send(binder.get(), prepare(binder.get()), &reply, flags));
        EXPECT_EQ(nullptr, reply);
    }
    // Five known values give five runs; the refused ones must add none.
    EXPECT_EQ(int(std::size(known)), probe.transactions.load()) << "the callback ran for unknown flags";
    EXPECT_EQ(before, LiveCounts());
}

TEST(Transact, TakesTheRequestOverWhenItRefusesIt) {
    Probe probe, otherProbe;
    OwnedBinder binder = newProbeBinder(probe);
    OwnedBinder other = newProbeBinder(otherProbe);
    LiveCounts before;
    struct Case {
        const char* name;
        // Deferred, so that each request is made only when its case runs and does not raise the
        // live counts seen by the cases before it.
        std::function<binder_status_t()> transact;
        binder_status_t expected;
    };
    // Unlike send, this can leave out the place for the reply, and it expects no reply in every
    // case.
    auto refused = [](AIBinder* target, OwnedParcel request, bool wantReply) {
        // With an empty owner this gives null, so the "no request" case passes a valid pointer to
        // a null parcel.
        AParcel* in = request.release();
        AParcel* out = nullptr;
        binder_status_t st = AIBinder_transact(target, kCode, &in, wantReply ? &out : nullptr, 0);
        EXPECT_EQ(nullptr, in);
        EXPECT_EQ(nullptr, out);
        return st;
    };
    const Case cases[] = {
            {"a request prepared for another binder",
             [&] { return refused(binder.get(), prepare(other.get()), true); }, STATUS_BAD_VALUE},
            {"a parcel that is no request", [&] { return refused(binder.get(), newParcel(), true); },
             STATUS_BAD_VALUE},
            {"a null binder", [&] { return refused(nullptr, prepare(binder.get()), true); },
             STATUS_UNEXPECTED_NULL},
            {"no place for the reply", [&] { return refused(binder.get(), prepare(binder.get()), false); },
             STATUS_UNEXPECTED_NULL},
            {"no request", [&] { return refused(binder.get(), nullptr, true); }, STATUS_UNEXPECTED_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.transact());
        EXPECT_EQ(before, LiveCounts()) << "the refused request was not freed";
    }
    AParcel* out = nullptr;
    // Here the pointer to the request is itself null, unlike in the table, so there is no parcel
    // to take over.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_transact(binder.get(), kCode, nullptr, &out, 0));
    EXPECT_EQ(0, probe.transactions.load());
    EXPECT_EQ(0, otherProbe.transactions.load());
    // Only the test's own reference may remain: a prepared request that was not freed could still
    // hold its binder.
    EXPECT_EQ(1, AIBinder_debugGetRefCount(binder.get()));
    EXPECT_EQ(1, AIBinder_debugGetRefCount(other.get())) << "the refused request kept its binder";
}

TEST(Transact, ACallbackMayCallItsOwnBinderAgain) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    probe.answer = [&](AIBinder* self, transaction_code_t code, const AParcel*, AParcel* out) {
        // The second code ends the recursion; without it each callback would call itself again.
        if (code == kCode + 1) return AParcel_writeInt32(out, 2);
        OwnedParcel nestedReply;
        // The nested call runs inside the outer one on the same thread, so a runtime holding a
        // non-recursive lock across the callback would hang here.
        binder_status_t st = send(self, prepare(self), &nestedReply, 0, kCode + 1);
        if (st != STATUS_OK) return st;
        return AParcel_writeInt32(out, readInt(nestedReply.get()) + 1);
    };
    OwnedParcel reply;
    ASSERT_EQ(STATUS_OK, send(binder.get(), prepare(binder.get()), &reply));
    // The inner call answers 2 and the outer adds 1.
    EXPECT_EQ(3, readInt(reply.get()));
    EXPECT_EQ(2, probe.transactions.load());
}

}  // namespace
}  // namespace binder_host_test
