// The two interfaces of the package as type parameters, so that one typed test runs a
// behaviour of the proxies, stubs and conversions on both.
#pragma once

#include <atomic>

#include "transport_world.h"

namespace transport_test {

// The value that the counting default implementations store in invokeCmd's `ret`.
inline constexpr int32_t kDefaultRet = 5150;

// ITransport's default implementation, counting its invokeCmd calls; any thread may
// call it.
class CountingTransportDefault : public ITransportDefault {
  public:
    std::atomic<int> methodCalls{0};
    ndk::ScopedStatus invokeCmd(const Bytes&, int32_t, int32_t, const Bytes&,
                                const std::shared_ptr<IInvokeCmdCB>&, int32_t* ret) override {
        ++methodCalls;
        *ret = kDefaultRet;
        return ndk::ScopedStatus(AStatus_newOk());
    }
};

// IInvokeCmdCB's default implementation, counting its onValues calls; any thread may
// call it.
class CountingCallbackDefault : public IInvokeCmdCBDefault {
  public:
    std::atomic<int> methodCalls{0};
    ndk::ScopedStatus onValues(int32_t, const Bytes&, const Bytes&) override {
        ++methodCalls;
        return ndk::ScopedStatus(AStatus_newOk());
    }
};

struct TransportSide {
    using Interface = ITransport;
    using Default = ITransportDefault;
    using CountingDefault = CountingTransportDefault;
    using Proxy = BpTransport;
    using Stub = RecordingService;
    using OtherStub = RecordingCallback;
    static constexpr const char* kDescriptor = "vendor.pelk.hardware.transport.ITransport";
    // Whether an OK reply of the method carries a result (invokeCmd's ret).
    static constexpr bool kMethodHasResult = true;

    // The method with fixed arguments; `ret` receives its result, if it has one.
    static ndk::ScopedStatus callMethod(Interface& iface, int32_t* ret) {
        return iface.invokeCmd({1, 2}, 3, 4, {5}, nullptr, ret);
    }
};

struct CallbackSide {
    using Interface = IInvokeCmdCB;
    using Default = IInvokeCmdCBDefault;
    using CountingDefault = CountingCallbackDefault;
    using Proxy = BpInvokeCmdCB;
    using Stub = RecordingCallback;
    using OtherStub = RecordingService;
    static constexpr const char* kDescriptor = "vendor.pelk.hardware.transport.IInvokeCmdCB";
    static constexpr bool kMethodHasResult = false;

    static ndk::ScopedStatus callMethod(Interface& iface, int32_t* /*ret*/) {
        return iface.onValues(3, {1, 2}, {5});
    }
};

using BothSides = ::testing::Types<TransportSide, CallbackSide>;

// Names the typed tests' instances after the interface.
struct SideNames {
    template <typename Side>
    static std::string GetName(int) {
        return std::is_same_v<Side, TransportSide> ? "ITransport" : "IInvokeCmdCB";
    }
};

}  // namespace transport_test
