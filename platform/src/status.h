// The status object behind AStatus, and its encoding in a reply's status header.
#pragma once

#include <binder/binder_status.h>

#include <cstddef>
#include <string>

struct AStatus {
    AStatus(binder_exception_t ex, int32_t code, const char* message);
    ~AStatus();
    AStatus(const AStatus&) = delete;
    AStatus& operator=(const AStatus&) = delete;
    // Every call makes and drops statuses: their memory is recycled.
    static void* operator new(size_t size);
    static void operator delete(void* memory);

    binder_exception_t exception;
    // The transport status for EX_TRANSACTION_FAILED, the service-specific code for
    // EX_SERVICE_SPECIFIC, otherwise 0.
    int32_t code;
    std::string message;
};
