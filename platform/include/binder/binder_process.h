// The process's binder thread pool, on which calls from other processes run.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <binder/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the pool with one thread; more join on demand up to the maximum.
BINDER_EXPORT void ABinderProcess_startThreadPool(void);
// The most threads the pool starts by itself (default 15); false once it has started.
BINDER_EXPORT bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
BINDER_EXPORT bool ABinderProcess_isThreadPoolStarted(void);
// The calling thread serves calls until the process ends.
BINDER_EXPORT void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}  // extern "C"
#endif
