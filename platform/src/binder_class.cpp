// Binder classes: a descriptor and the callbacks that local binders of the class run.
#include <android/binder_ibinder.h>

#include "binder.h"

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
        onTransact == nullptr) {
        return nullptr;
    }
    // Classes live as long as the process: binders of the class may outlive any owner.
    return new AIBinder_Class{interfaceDescriptor, onCreate, onDestroy, onTransact};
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
    clazz->functionNames = transactionCodeToFunctionMap;
    clazz->functionNameCount = transactionCodeToFunctionMap ? length : 0;
}

const char* AIBinder_Class_getFunctionName(AIBinder_Class* clazz, transaction_code_t code) {
    if (clazz == nullptr || code < FIRST_CALL_TRANSACTION) return nullptr;
    size_t index = code - FIRST_CALL_TRANSACTION;
    if (index >= clazz->functionNameCount) return nullptr;
    return clazz->functionNames[index];
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz ? clazz->descriptor.c_str() : nullptr;
}
