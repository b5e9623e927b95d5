// Interposes the platform operations that the framework calls: the definitions here
// take precedence over the runtime's shared library, record the call and forward to
// the runtime's own definition.
#include "platform_call_log.h"

#include <binder/binder_ibinder.h>
#include <binder/binder_parcel.h>
#include <binder/binder_status.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The log that is recording, or null when none is. It is atomic because interposed operations may
// run on several threads.
std::atomic<PlatformCallLog*> activeLog{nullptr};

template <typename Function>
Function* runtimeDefinition(const char* name) {
    // RTLD_NEXT searches only the libraries after this one in load order. An ordinary lookup could
    // find the wrapper itself, which would then forward to itself without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "dlsym(RTLD_NEXT, %s): not found\n", name);
        // Without the runtime's definition there is nothing to forward to, so the process ends
        // here rather than on a null call.
        std::abort();
    }
    return reinterpret_cast<Function*>(symbol);
}

}  // namespace

// Defines `name` with the parameter list `params`, recording `first` and forwarding
// `args` to the runtime's definition.
#define RECORD_AND_FORWARD(result, name, params, first, args)                          \
    extern "C" result name params {                                                   \
        static auto* const forward = runtimeDefinition<decltype(name)>(#name);        \
        PlatformCallLog::record(#name, first);                                        \
        return forward args;                                                          \
    }

// Each wrapper looks up its target once, on its first call, and records before forwarding. Calls
// that the runtime makes back into wrappers therefore follow their caller in the log, and a
// deleted handle is noted while it still exists. Operations that create something log an input, as
// the result is not known yet: AIBinder_new logs the class, AIBinder_Class_define the descriptor.
RECORD_AND_FORWARD(void, AIBinder_incStrong, (AIBinder * binder), binder, (binder))
RECORD_AND_FORWARD(void, AIBinder_decStrong, (AIBinder * binder), binder, (binder))
RECORD_AND_FORWARD(AIBinder*, AIBinder_new, (const AIBinder_Class* clazz, void* args), clazz,
                   (clazz, args))
RECORD_AND_FORWARD(void*, AIBinder_getUserData, (AIBinder * binder), binder, (binder))
RECORD_AND_FORWARD(bool, AIBinder_isRemote, (const AIBinder* binder), binder, (binder))
RECORD_AND_FORWARD(binder_status_t, AIBinder_dump,
                   (AIBinder * binder, int fd, const char** args, uint32_t numArgs), binder,
                   (binder, fd, args, numArgs))
RECORD_AND_FORWARD(AIBinder_Weak*, AIBinder_Weak_new, (AIBinder * binder), binder, (binder))
RECORD_AND_FORWARD(AIBinder*, AIBinder_Weak_promote, (AIBinder_Weak * weak), weak, (weak))
RECORD_AND_FORWARD(void, AIBinder_Weak_delete, (AIBinder_Weak * weak), weak, (weak))
RECORD_AND_FORWARD(void, AStatus_delete, (AStatus * status), status, (status))
RECORD_AND_FORWARD(void, AParcel_delete, (AParcel * parcel), parcel, (parcel))
RECORD_AND_FORWARD(AIBinder_Class*, AIBinder_Class_define,
                   (const char* descriptor, AIBinder_Class_onCreate onCreate,
                    AIBinder_Class_onDestroy onDestroy, AIBinder_Class_onTransact onTransact),
                   descriptor, (descriptor, onCreate, onDestroy, onTransact))
RECORD_AND_FORWARD(void, AIBinder_Class_setOnDump,
                   (AIBinder_Class * clazz, AIBinder_onDump onDump), clazz, (clazz, onDump))
RECORD_AND_FORWARD(void, AIBinder_Class_setHandleShellCommand,
                   (AIBinder_Class * clazz, AIBinder_handleShellCommand handle), clazz,
                   (clazz, handle))
RECORD_AND_FORWARD(void, AIBinder_Class_setTransactionCodeToFunctionNameMap,
                   (AIBinder_Class * clazz, const char** names, size_t length), clazz,
                   (clazz, names, length))

std::ostream& operator<<(std::ostream& out, const PlatformCall& call) {
    // Lets a failed comparison of logs print readable calls. The handle is shown as an address,
    // even when it is a descriptor.
    return out << call.function << "(" << call.handle << ")";
}

PlatformCallLog::PlatformCallLog() {
    PlatformCallLog* expected = nullptr;
    // The exchange succeeds only if no log is active, so of two logs, even on different threads,
    // just one can start; the other ends the process instead of splitting the record.
    if (!activeLog.compare_exchange_strong(expected, this)) {
        std::fprintf(stderr, "PlatformCallLog: another log is already recording\n");
        std::abort();
    }
}

// Ends the recording and frees the slot, so logs can follow one another but not overlap.
PlatformCallLog::~PlatformCallLog() { activeLog.store(nullptr); }

// Returns a copy made under the lock, since another thread may be appending; later calls do not
// show up in it.
std::vector<PlatformCall> PlatformCallLog::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<PlatformCall> PlatformCallLog::callsTo(const std::string& prefix) const {
    std::vector<PlatformCall> matching;
    for (const PlatformCall& call : calls()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "AIBinder_Weak_" selects new, promote and delete of weak references, in the order
        // they were made.
        if (call.function.rfind(prefix, 0) == 0) matching.push_back(call);
    }
    return matching;
}

// Static, so that the wrappers need no log at hand; with none active the call is simply forwarded.
void PlatformCallLog::record(const char* function, const void* handle) {
    PlatformCallLog* log = activeLog.load();
    if (log == nullptr) return;
    // Released on return, before the wrapper forwards, so a runtime operation that calls another
    // wrapper does not block on its own lock.
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->calls_.push_back({function, handle});
}
