// Binder classes: a descriptor and the callbacks that local binders of the class run.
#include <binder/binder_ibinder.h>

#include <memory>
#include <vector>

#include "binder.h"

namespace {

// Every class ever defined, so that they stay reachable for the life of the process
// (leak checkers see them as held, which they are: binders may outlive any owner).
struct ClassRegistry {
    binder_host::Mutex mutex;
    // Held by pointer, so that a class keeps its address when the vector grows: binders and
    // callers keep plain pointers to it.
    std::vector<std::unique_ptr<AIBinder_Class>> classes GUARDED_BY(mutex);
};

ClassRegistry& registry() {
    // Never deleted, so no destructor at process exit can free classes that running threads still
    // use.
    static ClassRegistry* instance = new ClassRegistry;
    return *instance;
}

}  // namespace

// Each call makes a new class, even for a descriptor already defined. A local binder's
// associateClass compares pointers, so two classes with equal descriptors do not match.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
        onTransact == nullptr) {
        return nullptr;
    }
    auto clazz = std::make_unique<AIBinder_Class>();
    // Copied, so the caller's string need not outlive the call.
    clazz->descriptor = interfaceDescriptor;
    clazz->onCreate = onCreate;
    clazz->onDestroy = onDestroy;
    clazz->onTransact = onTransact;
    ClassRegistry& r = registry();
    binder_host::MutexLock lock(r.mutex);
    r.classes.push_back(std::move(clazz));
    // Read while the lock is still held; otherwise another thread's class could be the last one by
    // then.
    return r.classes.back().get();
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz) clazz->onDump.store(onDump);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    if (clazz) clazz->handleShellCommand.store(handleShellCommand);
}

void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz,
                                                        const char** transactionCodeToFunctionMap,
                                                        size_t length) {
    if (clazz == nullptr) return;
    binder_host::MutexLock lock(clazz->functionNamesMutex);
    // Only the pointer is kept: the array and its strings must stay valid while names can be
    // looked up. A null map gets a count of 0, so a lookup never reads through it.
    clazz->functionNames = transactionCodeToFunctionMap;
    clazz->functionNameCount = transactionCodeToFunctionMap ? length : 0;
}

const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code) {
    if (clazz == nullptr || code < FIRST_CALL_TRANSACTION) return nullptr;
    // The test above keeps this subtraction from wrapping round. With three names,
    // FIRST_CALL_TRANSACTION + 2 gives index 2, the last name, and the next code gives null.
    size_t index = code - FIRST_CALL_TRANSACTION;
    binder_host::MutexLock lock(clazz->functionNamesMutex);
    if (index >= clazz->functionNameCount) return nullptr;
    return clazz->functionNames[index];
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz ? clazz->descriptor.c_str() : nullptr;
}
