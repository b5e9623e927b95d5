/*
 * Makes one call each time the call operator runs, either through the transport interface or as an
 * exchange of captured bytes on a raw connection, and keeps the reason of a failure for error().
 */
#include "calls.h"

#include "services.h"

namespace bench {

BinderCall::BinderCall(transport::ITransport& transport, Pattern pattern)
    : transport_(transport),
      data1_(pattern.bytes, 0x5a),
      callback_(pattern.callback ? ndk::SharedRefBase::create<BenchCallback>() : nullptr) {}

bool BinderCall::operator()() {
    int32_t ret = -1;
    ndk::ScopedStatus status = transport_.invokeCmd(data1_, 7, 35, data2_, callback_, &ret);
    // An OK status is not enough: the service must also return the size of data1, so 64 bytes
    // expect 64.
    if (AStatus_isOk(status.get()) && ret == int32_t(data1_.size())) return true;
    const char* description = AStatus_getDescription(status.get());
    error_ = std::string("invokeCmd: ") + description;
    AStatus_deleteDescription(description);
    return false;
}

RawCall::RawCall(Pattern pattern) {
    // A constructor failure leaves client_ null; each later call then returns false and keeps this
    // first reason.
    const Script* script = world().script(pattern);
    if (script == nullptr) {
        error_ = "no captured bytes for this pattern";
        return;
    }
    client_ = RawClient::connect(world().rawPath, *script);
    if (client_ == nullptr) error_ = "cannot connect to the raw service";
}

bool RawCall::operator()() {
    if (client_ == nullptr) return false;
    if (client_->exchange()) return true;
    error_ = "the raw service went away";
    return false;
}

}  // namespace bench
