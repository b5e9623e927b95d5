// The proxies against scripted remotes: what each answer of the remote becomes for the
// caller, when the default implementation steps in, and what the version and hash
// caches keep. Every case also proves that its parcels and statuses were released.
#include <gtest/gtest.h>

#include <optional>

#include "interface_sides.h"

namespace transport_test {
namespace {

// Preset into an out-parameter before a call, so that a value the proxy wrote can be told from one
// it left alone. It has to differ from what an answer can carry, such as 99, 1, 7, -1 and 0.
constexpr int32_t kUntouched = -777;
constexpr int32_t kRemoteRet = 99;

// What the remote does with a transaction.
binder_status_t answerUnknown(transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

binder_status_t answerDead(transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_DEAD_OBJECT;
}

// The transaction succeeds with an empty reply, so the proxy fails at its first read, that of the
// status header, with STATUS_NOT_ENOUGH_DATA.
binder_status_t answerNothing(transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

// Takes a maker instead of a status because each transaction needs a status of its own: the
// ScopedStatus deletes it once the reply is written, and the caching tests send the same
// transaction twice.
loopback::TransactionHandler answerStatus(std::function<AStatus*()> make) {
    return [make](transaction_code_t, const AParcel*, AParcel* out) {
        ndk::ScopedStatus status(make());
        return replyWith(out, status.get());
    };
}

loopback::TransactionHandler answerOkThen(std::function<binder_status_t(AParcel*)> writeFields) {
    return [writeFields](transaction_code_t, const AParcel*, AParcel* out) {
        ndk::ScopedStatus ok(AStatus_newOk());
        return replyWith(out, ok.get(), writeFields);
    };
}

loopback::TransactionHandler answerInt32(int32_t value) {
    return answerOkThen([value](AParcel* out) { return AParcel_writeInt32(out, value); });
}

// The handler holds its own copy of the text, since it outlives this call. The length is passed
// explicitly, so "" travels as a string of length 0 and not as null.
loopback::TransactionHandler answerString(std::string text) {
    return answerOkThen([text](AParcel* out) {
        return AParcel_writeString(out, text.data(), static_cast<int32_t>(text.size()));
    });
}

template <typename Side>
class ProxyTest : public TransportTest {
  public:
    // A proxy of the side's interface over a stand-in whose transactions `answer` handles.
    std::shared_ptr<typename Side::Interface> proxyOver(loopback::TransactionHandler answer) {
        ndk::SpAIBinder remote = scriptedRemote(Side::kDescriptor, log, std::move(answer));
        return Side::Interface::fromBinder(remote);
    }

    // Installs a counting default implementation and keeps a pointer to read its count.
    void installCountingDefault() {
        countingDefault = ndk::SharedRefBase::create<typename Side::CountingDefault>();
        ASSERT_TRUE(Side::Interface::setDefaultImpl(countingDefault));
    }

    int defaultCalls() const { return countingDefault ? countingDefault->methodCalls.load() : 0; }

    std::shared_ptr<TransactionLog> log = std::make_shared<TransactionLog>();
    std::shared_ptr<typename Side::CountingDefault> countingDefault;
};
TYPED_TEST_SUITE(ProxyTest, BothSides, SideNames);

TYPED_TEST(ProxyTest, EachRemoteAnswerBecomesTheCallersStatus) {
    using Side = TypeParam;
    enum class Ret { kUntouched, kFromRemote, kFromDefault };
    struct Case {
        const char* name;
        loopback::TransactionHandler remote;
        bool withDefault;
        StatusView expected;
        bool defaultCalled;
        Ret ret;
    };
    // STATUS_UNKNOWN_TRANSACTION appears in two places with different results. As the outcome of
    // the transaction it means that the remote lacks the method, so the default is asked; inside
    // the reply's status header it is the service's own answer and goes to the caller, even with a
    // default installed.
    const Case cases[] = {
            {"unknown transaction, no default", answerUnknown, false,
             StatusView::failed(STATUS_UNKNOWN_TRANSACTION), false, Ret::kUntouched},
            {"unknown transaction, the default answers", answerUnknown, true, StatusView::ok(),
             true, Ret::kFromDefault},
            {"error status made from -74 in the reply: no fall-back",
             answerStatus([] { return AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION); }), true,
             StatusView::failed(STATUS_UNKNOWN_TRANSACTION), false, Ret::kUntouched},
            {"service error passes through",
             answerStatus([] { return AStatus_fromServiceSpecificError(42); }), true,
             StatusView::serviceSpecific(42), false, Ret::kUntouched},
            {"dead object passes on, no fall-back", answerDead, true,
             StatusView::failed(STATUS_DEAD_OBJECT), false, Ret::kUntouched},
            {"reply without a status header", answerNothing, false,
             StatusView::failed(STATUS_NOT_ENOUGH_DATA), false, Ret::kUntouched},
            {"OK status header and nothing more", answerOkThen({}), false,
             Side::kMethodHasResult ? StatusView::failed(STATUS_NOT_ENOUGH_DATA) : StatusView::ok(),
             false, Ret::kUntouched},
            {"OK status header and the result", answerInt32(kRemoteRet), false, StatusView::ok(),
             false, Side::kMethodHasResult ? Ret::kFromRemote : Ret::kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before anything of the case exists, so that the comparison at its end covers the
        // whole case.
        LiveHandles before;
        if (c.withDefault) {
            this->installCountingDefault();
        }
        int32_t ret = kUntouched;
        {
            // The block destroys the proxy and the status before the handles are counted again; an
            // error status still held then would look like a leak.
            auto proxy = this->proxyOver(c.remote);
            ndk::ScopedStatus status = Side::callMethod(*proxy, &ret);
            EXPECT_EQ(statusOf(status), c.expected);
        }
        // Has to come before countingDefault is reset, because afterwards defaultCalls() gives 0
        // whatever happened.
        EXPECT_EQ(this->defaultCalls(), c.defaultCalled ? 1 : 0);
        // In the last case, with 99 in the reply, a side with a result expects 99; a side without
        // one leaves the extra number unread and still expects an OK status.
        const int32_t expectedRet = c.ret == Ret::kFromRemote    ? kRemoteRet
                                    : c.ret == Ret::kFromDefault ? kDefaultRet
                                                                 : kUntouched;
        if (Side::kMethodHasResult) {
            EXPECT_EQ(ret, expectedRet);
        }
        // Both references have to go: the static would let this default answer in the next case,
        // and the fixture's would keep the object alive.
        Side::Interface::default_impl.reset();
        this->countingDefault.reset();
        EXPECT_EQ(LiveHandles(), before);
    }
}

// Creates the proxy directly, because fromBinder gives nullptr for a null binder and there would
// be nothing to call.
TYPED_TEST(ProxyTest, NothingIsSentWhenTheRequestCannotBeMade) {
    using Side = TypeParam;
    // A proxy over no binder: the request cannot even be prepared.
    auto proxy = ndk::SharedRefBase::create<typename Side::Proxy>(ndk::SpAIBinder());
    int32_t ret = kUntouched;
    ndk::ScopedStatus status = Side::callMethod(*proxy, &ret);
    EXPECT_EQ(statusOf(status), StatusView::failed(STATUS_UNEXPECTED_NULL));
    EXPECT_EQ(ret, kUntouched);
}

// A meta call's answer twice over, and how many transactions the two calls sent.
template <typename Value>
struct CacheCase {
    const char* name;
    loopback::TransactionHandler remote;
    bool withDefault;
    StatusView expected;
    std::optional<Value> answer;  // when the status is OK; else the out-parameter is untouched
    // 1 when the second call was answered from the proxy's cache, 2 when the first answer was not
    // kept.
    int transactionsForTwoCalls;
};

// Calls ask twice on one proxy for each case and judges the cache by the number of transactions
// with this code that reached the remote, since a cached and a fresh answer look alike to the
// caller.
template <typename Side, typename Value, typename Ask>
void expectCaching(ProxyTest<Side>& test, const std::vector<CacheCase<Value>>& cases,
                   transaction_code_t code, const Value& untouched, Ask ask) {
    for (const CacheCase<Value>& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withDefault) {
            ASSERT_TRUE(Side::Interface::setDefaultImpl(
                    ndk::SharedRefBase::create<typename Side::Default>()));
        }
        // Each case needs a fresh log, or the counts of earlier cases would add up, and a fresh
        // proxy, because the cache belongs to the proxy. The log has to be replaced first, as
        // proxyOver hands the current one to the remote.
        test.log = std::make_shared<TransactionLog>();
        auto proxy = test.proxyOver(c.remote);
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(call == 0 ? "first call" : "second call");
            Value value = untouched;
            EXPECT_EQ(statusOf(ask(*proxy, &value)), c.expected);
            EXPECT_EQ(value, c.answer.value_or(untouched));
        }
        EXPECT_EQ(test.log->count(code), c.transactionsForTwoCalls);
        Side::Interface::default_impl.reset();
    }
}

// An answer of -1 reaches the caller with an OK status, yet the second call asks again, which
// makes two transactions. A 7 is kept after one, although the package's version is 1, so the proxy
// does not insist on its own version.
TYPED_TEST(ProxyTest, VersionIsAskedUntilTheRemoteHasAnsweredIt) {
    const std::vector<CacheCase<int32_t>> cases = {
            {"the package version is kept", answerInt32(1), false, StatusView::ok(), 1, 1},
            {"any other version is kept", answerInt32(7), false, StatusView::ok(), 7, 1},
            {"-1 is never kept", answerInt32(-1), false, StatusView::ok(), -1, 2},
            {"a default's answer is never kept", answerUnknown, true, StatusView::ok(), 0, 2},
            {"unknown transaction, no default", answerUnknown, false,
             StatusView::failed(STATUS_UNKNOWN_TRANSACTION), std::nullopt, 2},
            {"a reply without the version", answerOkThen({}), false,
             StatusView::failed(STATUS_NOT_ENOUGH_DATA), std::nullopt, 2},
            {"an error status of the remote",
             answerStatus([] { return AStatus_fromServiceSpecificError(3); }), false,
             StatusView::serviceSpecific(3), std::nullopt, 2},
    };
    expectCaching(*this, cases, kVersion, kUntouched,
                  [](auto& proxy, int32_t* version) { return proxy.getInterfaceVersion(version); });
}

// The empty string counts as an answer and is kept after one transaction, while the text "-1" is
// asked for again. The default's hash is empty too but is not kept, because it did not come from
// the remote.
TYPED_TEST(ProxyTest, HashIsAskedUntilTheRemoteHasAnsweredIt) {
    const std::vector<CacheCase<std::string>> cases = {
            {"the package hash is kept", answerString(kHashText), false, StatusView::ok(),
             kHashText, 1},
            {"an empty hash is kept", answerString(""), false, StatusView::ok(), "", 1},
            {"\"-1\" is never kept", answerString("-1"), false, StatusView::ok(), "-1", 2},
            {"a default's answer is never kept", answerUnknown, true, StatusView::ok(), "", 2},
            {"unknown transaction, no default", answerUnknown, false,
             StatusView::failed(STATUS_UNKNOWN_TRANSACTION), std::nullopt, 2},
            {"a reply without the hash", answerOkThen({}), false,
             StatusView::failed(STATUS_NOT_ENOUGH_DATA), std::nullopt, 2},
    };
    expectCaching(*this, cases, kHash, std::string("untouched"),
                  [](auto& proxy, std::string* hash) { return proxy.getInterfaceHash(hash); });
}

}  // namespace
}  // namespace transport_test
