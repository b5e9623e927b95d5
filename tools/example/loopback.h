// Stand-ins for binders of another process, inside one process.
//
// The package turns a local binder of its own class straight into the object behind
// it, so a call on it never touches a parcel. A stand-in is a local binder of a second
// class with the same descriptor: the package cannot take it as its own class and so
// makes a proxy over it, and every call on that proxy becomes a real transaction. A
// loopback is a stand-in that carries each transaction on to the package's binder
// through a second pair of parcels, as a remote process would receive it.
#pragma once

#include <binder/binder_auto_utils.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_parcel.h>
#include <binder/binder_status.h>

#include <functional>
#include <string>

namespace loopback {

// Answers a transaction sent to a stand-in: `in` is positioned after the interface
// token, `out` is the empty reply. Runs on the sender's thread, possibly on several
// threads at once.
using TransactionHandler =
        std::function<binder_status_t(transaction_code_t code, const AParcel* in, AParcel* out)>;

// Told of every transaction a loopback carries, before it is carried.
using TransactionObserver = std::function<void(const char* descriptor, transaction_code_t code)>;

// A new stand-in binder with `descriptor` whose transactions reach `handler`; the
// binder owns the handler. Safe to call from any thread.
ndk::SpAIBinder makeStandIn(const std::string& descriptor, TransactionHandler handler);

// A stand-in that carries every transaction to `target`, a local binder of the package
// `vendor.pelk.hardware.transport`, copying the request and the reply field by field.
// A binder inside a request travels as a loopback of its own, so that the receiver
// sees a proxy too (a service gets a BpInvokeCmdCB for a client's callback). The
// loopback holds a strong reference to `target`. `observer`, when set, is told of each
// transaction, those of nested loopbacks included. Safe to call from any thread.
ndk::SpAIBinder makeLoopback(const ndk::SpAIBinder& target, TransactionObserver observer = {});

}  // namespace loopback
