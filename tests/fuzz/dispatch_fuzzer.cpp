// The package's dispatch, both ways. On the stubs' side the input is a request to the
// service's or the callback's binder: a token right, wrong or missing, any code and
// flags, then fields of any kind in any order (binders among them). On the proxies'
// side it is a call of a proxy (arguments from the input) and the reply a stand-in
// remote answers with: status headers, fields and transport statuses as chosen.
// Whatever comes, each side answers with a status, and every parcel and status made on
// the way is given back.
#include <aidl/vendor/pelk/hardware/transport/BnInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BnTransport.h>
#include <aidl/vendor/pelk/hardware/transport/BpInvokeCmdCB.h>
#include <aidl/vendor/pelk/hardware/transport/BpTransport.h>
#include <aidl/vendor/pelk/hardware/transport/IInvokeCmdCBDefault.h>
#include <aidl/vendor/pelk/hardware/transport/ITransportDefault.h>
#include <binder_host/binder_host.h>


#include "fuzz_input.h"

namespace {

using namespace pelk_fuzz;
using namespace aidl::vendor::pelk::hardware::transport;
using Bytes = std::vector<uint8_t>;

constexpr transaction_code_t kVersionCode = 0x00FFFFFF;
constexpr transaction_code_t kHashCode = 0x00FFFFFE;

// The answer an implementation gives, chosen by one of its arguments.
ndk::ScopedStatus answer(int32_t choice) {
    switch (uint32_t(choice) % 4) {
        case 0: return ndk::ScopedStatus(AStatus_newOk());
        case 1: return ndk::ScopedStatus(AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "no"));
        case 2: return ndk::ScopedStatus(AStatus_fromServiceSpecificError(choice));
        default: return ndk::ScopedStatus(AStatus_fromStatus(STATUS_BAD_VALUE));
    }
}

class Callback : public BnInvokeCmdCB {
  public:
    ndk::ScopedStatus onValues(int32_t param, const Bytes&, const Bytes&) override { return answer(param); }
};

// Reports to the callback it is given, inside the call, as a service may.
class Service : public BnTransport {
  public:
    ndk::ScopedStatus invokeCmd(const Bytes& data1, int32_t param1, int32_t param2, const Bytes& data2,
                                const std::shared_ptr<IInvokeCmdCB>& callback, int32_t* ret) override {
        if (callback) (void)callback->onValues(param1, data1, data2);
        *ret = param1;
        return answer(param2);
    }
};

class ServiceDefault : public ITransportDefault {};
class CallbackDefault : public IInvokeCmdCBDefault {};

std::shared_ptr<Service> gService;
std::shared_ptr<Callback> gCallback;
// Their binders, held for the whole run: a binder made on demand lives only while held.
ndk::SpAIBinder gServiceBinder;
ndk::SpAIBinder gCallbackBinder;
AIBinder* gForeign = nullptr;           // a binder of neither interface
AIBinder_Class* gRemoteClasses[2] = {};  // stand-in remotes: the service's, the callback's
InputReader* gReply = nullptr;           // the reply the stand-in remote writes

AIBinder* binderFrom(InputReader& in) {
    switch (in.take<uint8_t>() % 4) {
        case 0: return nullptr;
        case 1: return gServiceBinder.get();
        case 2: return gCallbackBinder.get();
        default: return gForeign;
    }
}

// One field of a parcel, of the kind `op` names, from the input.
enum Field : uint8_t { kInt32, kByteArray, kNullByteArray, kString, kBinder, kStatusHeader, kFieldCount };
binder_status_t writeField(AParcel* parcel, uint8_t op, InputReader& in) {
    switch (Field(op % kFieldCount)) {
        case kInt32: return AParcel_writeInt32(parcel, in.take<int32_t>());
        case kByteArray: {
            Bytes b = in.chunk();
            return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(b.data()), int32_t(b.size()));
        }
        case kNullByteArray: return AParcel_writeByteArray(parcel, nullptr, -1);
        case kString: {
            Bytes b = in.chunk();
            return AParcel_writeString(parcel, b.empty() ? "" : reinterpret_cast<const char*>(b.data()),
                                       int32_t(b.size()));
        }
        case kBinder: return AParcel_writeStrongBinder(parcel, binderFrom(in));
        case kStatusHeader:
        case kFieldCount:
            break;
    }
    AStatus* status = in.take<uint8_t>() & 1 ? AStatus_newOk()
                                             : AStatus_fromServiceSpecificError(in.take<int32_t>());
    binder_status_t written = AParcel_writeStatusHeader(parcel, status);
    AStatus_delete(status);
    return written;
}

transaction_code_t codeFrom(InputReader& in) {
    switch (in.take<uint8_t>() % 5) {
        case 0: return FIRST_CALL_TRANSACTION;
        case 1: return kVersionCode;
        case 2: return kHashCode;
        case 3: return FIRST_CALL_TRANSACTION + 1;
        default: return in.take<uint32_t>();
    }
}

void toStub(InputReader& in) {
    const bool service = (in.take<uint8_t>() & 1) == 0;
    AIBinder* binder = service ? gServiceBinder.get() : gCallbackBinder.get();
    AParcel* request = nullptr;
    if (ABinderHost_newRequest(binder, &request) != STATUS_OK) fail("cannot make a request");
    const uint8_t token = in.take<uint8_t>() % 3;
    if (token < 2) {
        const char* descriptor = (token == 0) == service ? ITransport::descriptor : IInvokeCmdCB::descriptor;
        (void)AParcel_writeString(request, descriptor, int32_t(strlen(descriptor)));
    }
    const transaction_code_t code = codeFrom(in);
    const binder_flags_t flags = FLAG_PRIVATE_VENDOR | (in.take<uint8_t>() & 1 ? FLAG_ONEWAY : 0);
    while (!in.empty()) (void)writeField(request, in.take<uint8_t>(), in);
    AParcel* reply = nullptr;
    (void)AIBinder_transact(binder, code, &request, &reply, flags);
    AParcel_delete(reply);
}

void* onCreate(void* args) { return args; }
void onDestroy(void*) {}
// The stand-in remote: writes the reply the input describes, or fails with the
// transport status it names.
constexpr uint8_t kFail = kFieldCount;  // in a reply: fail with the status that follows
binder_status_t remoteTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
    if (gReply == nullptr) return STATUS_OK;
    InputReader& in = *gReply;
    while (!in.empty()) {
        const uint8_t op = in.take<uint8_t>() % (kFieldCount + 1);
        if (op == kFail) return binder_status_t(in.take<int32_t>());
        (void)writeField(out, op, in);
    }
    return STATUS_OK;
}

void throughProxy(InputReader& in) {
    const bool service = (in.take<uint8_t>() & 1) == 0;
    const uint8_t call = in.take<uint8_t>() % 3;
    const Bytes data1 = in.chunk();
    const Bytes data2 = in.chunk();
    const int32_t param1 = in.take<int32_t>();
    const int32_t param2 = in.take<int32_t>();
    const bool withCallback = (in.take<uint8_t>() & 1) != 0;
    ndk::SpAIBinder remote(AIBinder_new(gRemoteClasses[service ? 0 : 1], nullptr));
    gReply = &in;
    int32_t version = 0;
    std::string hash;
    if (service) {
        auto proxy = ndk::SharedRefBase::create<BpTransport>(remote);
        int32_t ret = 0;
        if (call == 0) (void)proxy->invokeCmd(data1, param1, param2, data2, withCallback ? gCallback : nullptr, &ret);
        if (call == 1) (void)proxy->getInterfaceVersion(&version);
        if (call == 2) (void)proxy->getInterfaceHash(&hash);
    } else {
        auto proxy = ndk::SharedRefBase::create<BpInvokeCmdCB>(remote);
        if (call == 0) (void)proxy->onValues(param1, data1, data2);
        if (call == 1) (void)proxy->getInterfaceVersion(&version);
        if (call == 2) (void)proxy->getInterfaceHash(&hash);
    }
    gReply = nullptr;
}

// Seeds: a request to a stub, or a call through a proxy with the reply it gets.
InputWriter toStubSeed(bool service, uint8_t token, uint8_t code) {
    InputWriter w;
    w.put(uint8_t(0)).put(uint8_t(service ? 0 : 1)).put(token).put(code).put(uint8_t(0));
    return w;
}
InputWriter throughProxySeed(bool service, uint8_t call) {
    InputWriter w;
    w.put(uint8_t(1)).put(uint8_t(service ? 0 : 1)).put(call).chunk({1, 2}).chunk({3});
    w.put(int32_t(4)).put(int32_t(0)).put(uint8_t(1));
    return w;
}
void int32Field(InputWriter& w, int32_t v) { w.put(uint8_t(kInt32)).put(v); }
void bytesField(InputWriter& w, const Bytes& b) { w.put(uint8_t(kByteArray)).chunk(b); }
void okHeader(InputWriter& w) { w.put(uint8_t(kStatusHeader)).put(uint8_t(1)); }

std::vector<Seed> seeds() {
    std::vector<Seed> all;
    for (bool withCallback : {false, true}) {
        InputWriter w = toStubSeed(true, 0, 0);
        bytesField(w, {1, 2, 3});
        int32Field(w, 4);
        int32Field(w, 0);
        bytesField(w, {5});
        w.put(uint8_t(kBinder)).put(uint8_t(withCallback ? 2 : 0));
        all.push_back({withCallback ? "stub-invoke-with-callback" : "stub-invoke", w.data()});
    }
    InputWriter onValues = toStubSeed(false, 0, 0);
    int32Field(onValues, 9);
    bytesField(onValues, {7});
    bytesField(onValues, {});
    all.push_back({"stub-on-values", onValues.data()});
    all.push_back({"stub-version", toStubSeed(true, 0, 1).data()});
    all.push_back({"stub-hash-wrong-token", toStubSeed(false, 1, 2).data()});
    InputWriter invoke = throughProxySeed(true, 0);
    okHeader(invoke);
    int32Field(invoke, 11);
    all.push_back({"proxy-invoke", invoke.data()});
    InputWriter specific = throughProxySeed(true, 0);
    specific.put(uint8_t(kStatusHeader)).put(uint8_t(0)).put(int32_t(-8));
    all.push_back({"proxy-service-error", specific.data()});
    InputWriter unknown = throughProxySeed(false, 0);
    unknown.put(kFail).put(int32_t(STATUS_UNKNOWN_TRANSACTION));
    all.push_back({"proxy-unknown-transaction", unknown.data()});
    InputWriter hash = throughProxySeed(true, 2);
    okHeader(hash);
    hash.put(uint8_t(kString)).chunk({'a', 'b'});
    all.push_back({"proxy-hash", hash.data()});
    InputWriter version = throughProxySeed(false, 1);
    okHeader(version);
    int32Field(version, 1);
    all.push_back({"proxy-version", version.data()});
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    writeSeedsIfAsked(seeds());
    gService = ndk::SharedRefBase::create<Service>();
    gCallback = ndk::SharedRefBase::create<Callback>();
    gServiceBinder = gService->asBinder();
    gCallbackBinder = gCallback->asBinder();
    ITransport::setDefaultImpl(ndk::SharedRefBase::create<ServiceDefault>());
    IInvokeCmdCB::setDefaultImpl(ndk::SharedRefBase::create<CallbackDefault>());
    gRemoteClasses[0] = AIBinder_Class_define(ITransport::descriptor, onCreate, onDestroy, remoteTransact);
    gRemoteClasses[1] = AIBinder_Class_define(IInvokeCmdCB::descriptor, onCreate, onDestroy, remoteTransact);
    gForeign = AIBinder_new(AIBinder_Class_define("pelk.fuzz.IForeign", onCreate, onDestroy, remoteTransact),
                            nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t parcels = ABinderHost_debugLiveParcels();
    const int64_t statuses = ABinderHost_debugLiveStatuses();
    InputReader in(data, size);
    if (in.take<uint8_t>() & 1) {
        throughProxy(in);
    } else {
        toStub(in);
    }
    if (ABinderHost_debugLiveParcels() != parcels || ABinderHost_debugLiveStatuses() != statuses) {
        fail("a parcel or status outlived the call");
    }
    return 0;
}
