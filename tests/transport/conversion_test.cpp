// Binders to interfaces and back (fromBinder, writeToParcel, readFromParcel), the
// process-wide default implementation, and what the default implementations answer.
#include <gtest/gtest.h>

#include "interface_sides.h"

namespace transport_test {
namespace {

template <typename Side>
class ConversionTest : public TransportTest {
  protected:
    using Interface = typename Side::Interface;

    std::shared_ptr<typename Side::Stub> stub = ndk::SharedRefBase::create<typename Side::Stub>();
    std::shared_ptr<TransactionLog> log = std::make_shared<TransactionLog>();
    // A binder of another class with this interface's descriptor.
    ndk::SpAIBinder standIn = scriptedRemote(Side::kDescriptor, log, [](auto...) {
        return binder_status_t{STATUS_UNKNOWN_TRANSACTION};
    });
};
TYPED_TEST_SUITE(ConversionTest, BothSides, SideNames);

TYPED_TEST(ConversionTest, FromBinderGivesTheLocalObjectAProxyOrNothing) {
    using Interface = typename TypeParam::Interface;
    auto otherStub = ndk::SharedRefBase::create<typename TypeParam::OtherStub>();
    ndk::SpAIBinder foreign = scriptedRemote("vendor.pelk.hardware.transport.IOther", this->log,
                                             [](auto...) { return binder_status_t{STATUS_OK}; });
    enum class Expect { kNothing, kTheStub, kProxy };
    struct Case {
        const char* name;
        ndk::SpAIBinder binder;
        Expect expect;
    };
    // The second and third cases share the descriptor and differ only in the binder's class. That
    // alone decides between the object itself and a proxy; a wrong descriptor gives nothing,
    // whatever the class.
    const Case cases[] = {
            {"null", ndk::SpAIBinder(), Expect::kNothing},
            {"the stub's own binder", this->stub->asBinder(), Expect::kTheStub},
            {"another class with the same descriptor", this->standIn, Expect::kProxy},
            {"a stub of the other interface", otherStub->asBinder(), Expect::kNothing},
            {"a binder of a foreign descriptor", foreign, Expect::kNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Converting twice tells a returned object from a newly made one: the stub comes back as
        // the same pointer both times, while two proxies must differ.
        std::shared_ptr<Interface> first = Interface::fromBinder(c.binder);
        std::shared_ptr<Interface> second = Interface::fromBinder(c.binder);
        switch (c.expect) {
            case Expect::kNothing:
                EXPECT_EQ(first, nullptr);
                EXPECT_EQ(second, nullptr);
                break;
            case Expect::kTheStub:
                EXPECT_EQ(first.get(), this->stub.get());
                EXPECT_EQ(second.get(), this->stub.get());
                break;
            case Expect::kProxy:
                // The fatal form is needed here because the checks below dereference the pointer.
                ASSERT_NE(first, nullptr);
                ASSERT_NE(second, nullptr);
                EXPECT_NE(first.get(), second.get()) << "proxies are never shared";
                EXPECT_EQ(first->asBinder().get(), c.binder.get());
                EXPECT_NE(dynamic_cast<typename TypeParam::Proxy*>(first.get()), nullptr);
                break;
        }
    }
}

TYPED_TEST(ConversionTest, InterfacesTravelThroughParcelsAsBinders) {
    using Interface = typename TypeParam::Interface;
    std::shared_ptr<Interface> proxy = Interface::fromBinder(this->standIn);
    ASSERT_NE(proxy, nullptr);
    enum class Expect { kNothing, kTheStub, kProxyOverTheStandIn };
    struct Case {
        const char* name;
        std::shared_ptr<Interface> written;
        Expect expect;
    };
    // A default implementation has no binder to send, so it arrives just like an empty pointer.
    // The other two cases have one and come back as an interface.
    const Case cases[] = {
            {"an empty pointer", nullptr, Expect::kNothing},
            {"a default implementation", ndk::SharedRefBase::create<typename TypeParam::Default>(),
             Expect::kNothing},
            {"a local object", this->stub, Expect::kTheStub},
            {"a proxy", proxy, Expect::kProxyOverTheStandIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::ScopedParcel parcel(AParcel_create());
        ASSERT_EQ(Interface::writeToParcel(parcel.get(), c.written), STATUS_OK);
        // Writing leaves the position at the end of the data; without going back to 0 the read
        // would find nothing.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        // Whatever the pointer held before is replaced, by nothing too.
        std::shared_ptr<Interface> read = ndk::SharedRefBase::create<typename TypeParam::Default>();
        ASSERT_EQ(Interface::readFromParcel(parcel.get(), &read), STATUS_OK);
        switch (c.expect) {
            case Expect::kNothing:
                EXPECT_EQ(read, nullptr);
                break;
            case Expect::kTheStub:
                EXPECT_EQ(read.get(), this->stub.get());
                break;
            case Expect::kProxyOverTheStandIn:
                ASSERT_NE(read, nullptr);
                // Only the binder travels, so the reader makes its own proxy: a different object
                // from the one written, over the same binder.
                EXPECT_NE(read.get(), proxy.get());
                EXPECT_EQ(read->asBinder().get(), this->standIn.get());
                break;
        }
    }
}

TYPED_TEST(ConversionTest, AFailedReadLeavesThePointerAsItWas) {
    using Interface = typename TypeParam::Interface;
    // A new parcel holds no data, so the read fails before there is a binder to convert.
    ndk::ScopedParcel empty(AParcel_create());
    std::shared_ptr<Interface> read = this->stub;
    EXPECT_EQ(Interface::readFromParcel(empty.get(), &read), STATUS_NOT_ENOUGH_DATA);
    EXPECT_EQ(read.get(), this->stub.get());
}

TYPED_TEST(ConversionTest, TheDefaultImplementationIsReplacedNeverCleared) {
    using Interface = typename TypeParam::Interface;
    // Bound to the registry's own pointer and not to a copy, so the later comparisons see each
    // replacement. The test also relies on no default being installed yet, although the registry
    // is shared by the whole process.
    const std::shared_ptr<Interface>& installed = Interface::getDefaultImpl();
    EXPECT_EQ(installed, nullptr);

    // Watches the implementation without owning it, so its expiry shows exactly when the last
    // owner lets go.
    std::weak_ptr<Interface> first;
    {
        std::shared_ptr<Interface> held = ndk::SharedRefBase::create<typename TypeParam::Default>();
        first = held;
        // The local owner ends with this block. From then on only the registry can keep the object
        // alive.
        EXPECT_TRUE(Interface::setDefaultImpl(held));
    }
    EXPECT_FALSE(first.expired()) << "the registry keeps its implementation alive";
    EXPECT_FALSE(Interface::setDefaultImpl(nullptr));
    EXPECT_EQ(installed, first.lock()) << "an empty pointer cleared the registry";
    // The argument is the very pointer that is stored. A setter that released the old value before
    // taking the new one would destroy the object here.
    EXPECT_TRUE(Interface::setDefaultImpl(Interface::getDefaultImpl()));
    EXPECT_FALSE(first.expired()) << "reinstalling the stored implementation released it";

    auto second = ndk::SharedRefBase::create<typename TypeParam::Default>();
    EXPECT_TRUE(Interface::setDefaultImpl(second));
    // No owner is left besides the registry, as the pointer from lock() above was a temporary, so
    // replacing the entry must free the first object at once.
    EXPECT_TRUE(first.expired()) << "the replaced implementation was not released";
    EXPECT_EQ(installed, second) << "the reference does not follow the registry";
    using Other = std::conditional_t<std::is_same_v<Interface, ITransport>, IInvokeCmdCB, ITransport>;
    EXPECT_EQ(Other::getDefaultImpl(), nullptr) << "the registries are not independent";
}

TYPED_TEST(ConversionTest, TheDefaultImplementationKnowsNoMethodAndHasNoBinder) {
    auto fallback = ndk::SharedRefBase::create<typename TypeParam::Default>();
    // An arbitrary starting value that the refused call must leave alone. The check has weight for
    // invokeCmd only, since the callback's side ignores this pointer.
    int32_t ret = 31;
    EXPECT_EQ(statusOf(TypeParam::callMethod(*fallback, &ret)),
              StatusView::failed(STATUS_UNKNOWN_TRANSACTION));
    EXPECT_EQ(ret, 31);
    expectVersionAndHash(*fallback, 0, "");
    EXPECT_EQ(fallback->asBinder().get(), nullptr);
    EXPECT_FALSE(fallback->isRemote());
    EXPECT_EQ(fallback->dump(1, nullptr, 0), STATUS_OK);
    EXPECT_EQ(fallback->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
}

TYPED_TEST(ConversionTest, StubsAnswerThePackagesVersionAndHashThemselves) {
    // Called on the object itself, without a binder or a transaction in between.
    expectVersionAndHash(*this->stub, 1, kHashText);
}

}  // namespace
}  // namespace transport_test
