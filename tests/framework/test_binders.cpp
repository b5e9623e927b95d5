/*
 * Makes local binders that answer every transaction with STATUS_UNKNOWN_TRANSACTION. For the plain
 * class, keepArgs turns the argument of AIBinder_new into the user data, which runOnDestroy later
 * calls. Both classes are function statics, defined once on first use.
 */
#include "test_binders.h"

namespace {

void* keepArgs(void* args) { return args; }

void runOnDestroy(void* userData) {
    if (auto* onDestroy = static_cast<std::function<void()>*>(userData)) (*onDestroy)();
}

binder_status_t knowsNoCode(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

}  // namespace

AIBinder* newBinderRunningOnDestroy(std::function<void()>* onDestroy) {
    static AIBinder_Class* const plainClass =
            AIBinder_Class_define("pelk.test.Plain", keepArgs, runOnDestroy, knowsNoCode);
    return AIBinder_new(plainClass, onDestroy);
}

const AIBinder_Class* probeClass() {
    static const char* names[] = {"value"};
    static AIBinder_Class* const clazz =
            ndk::ICInterface::defineBinderClass("pelk.test.IProbe", knowsNoCode, names, 1);
    return clazz;
}

Probe::~Probe() {
    if (destructions_ != nullptr) destructions_->fetch_add(1);
}

ndk::SpAIBinder Probe::createBinder() {
    createBinderCalls.fetch_add(1);
    if (createsNoBinder.load()) return ndk::SpAIBinder();
    // The cast comes before the conversion to void*, which drops the type: the class's callbacks
    // can only recover the exact pointer type passed here.
    return ndk::SpAIBinder(AIBinder_new(probeClass(), static_cast<ndk::ICInterface*>(this)));
}
