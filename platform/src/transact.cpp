// Transactions: preparing a request with its interface token, and sending it.
#include <binder/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <memory>
#include <string>

#include "binder.h"
#include "parcel.h"

binder_status_t ABBinder::dispatch(transaction_code_t code, const AParcel& in, AParcel** out) {
    // The callee reads the request from its start and the caller the reply from its
    // start, however the other side left the position.
    in.pos = 0;
    const char* token;
    int32_t length;
    const std::string& expected = getClass()->descriptor;
    // Compared byte for byte with the descriptor, so it needs no UTF-8 check of its own.
    if (in.readStringView(&token, &length, false) != STATUS_OK || length < 0 ||
        expected.compare(0, std::string::npos, token, size_t(length)) != 0) {
        return STATUS_BAD_TYPE;
    }
    auto reply = std::make_unique<AParcel>();
    binder_status_t status = getClass()->onTransact(this, code, &in, reply.get());
    reply->pos = 0;
    if (status == STATUS_OK) *out = reply.release();
    return status;
}

binder_status_t ABBinder::transact(transaction_code_t code, std::unique_ptr<AParcel> in,
                                   AParcel** out, binder_flags_t /*flags*/) {
    if (code == binder_host::kPingTransaction) {
        *out = new AParcel();
        return STATUS_OK;
    }
    // A local transaction runs on the caller's thread, one-way or not.
    return dispatch(code, *in, out);
}

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* clazz = binder->getClass();
    // Without a class there is no interface to name in the token.
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    auto parcel = std::make_unique<AParcel>(binder);
    // The descriptor goes out as the class has it; the receiver compares bytes.
    binder_status_t status =
            parcel->writeString(clazz->descriptor.data(), int32_t(clazz->descriptor.size()), false);
    if (status != STATUS_OK) return status;
    *in = parcel.release();
    return STATUS_OK;
}

binder_status_t ABinderHost_newRequest(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    *in = new AParcel(binder);
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    std::unique_ptr<AParcel> request(*in);
    *in = nullptr;
    if (binder == nullptr || out == nullptr || request == nullptr) return STATUS_UNEXPECTED_NULL;
    constexpr binder_flags_t kKnownFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;
    if ((flags & ~kKnownFlags) != 0) return STATUS_BAD_VALUE;
    // A request is made for one binder; sending it elsewhere would carry a foreign token.
    if (request->target.get() != binder) return STATUS_BAD_VALUE;
    *out = nullptr;
    return binder->transact(code, std::move(request), out, flags);
}
