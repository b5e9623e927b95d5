// Interposers for the load test: this executable's own definitions of
// AIBinder_Class_define and __cxa_atexit come first in the process's symbol lookup, so
// the bindings' calls reach them; each records what it saw and forwards to the real
// function. Nothing here needs initialising, because the C++ runtime itself calls
// __cxa_atexit before main.
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "load_events.h"

namespace load_events {
namespace {

constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxExitEntries = 64;

struct ExitEntry {
    void (*destroy)(void*);
    void* object;
};

// Guards everything below it.
std::mutex mutex;
Event recorded[kMaxEvents];
size_t eventCount = 0;
bool recordingExitEntries = false;
ExitEntry exitEntries[kMaxExitEntries];
size_t exitEntryCount = 0;

void record(Kind kind, const char* text, const void* object, AIBinder_Class* clazz) {
    std::lock_guard<std::mutex> lock(mutex);
    if (eventCount == kMaxEvents) return;
    Event& event = recorded[eventCount++];
    event.kind = kind;
    std::strncpy(event.text, text ? text : "", sizeof(event.text) - 1);
    event.text[sizeof(event.text) - 1] = '\0';
    event.object = object;
    event.clazz = clazz;
}

// Runs in the entry's place when its module's exit list runs.
void runExitEntry(void* slot) {
    ExitEntry* entry = static_cast<ExitEntry*>(slot);
    record(Kind::kExitEntryRun, nullptr, entry->object, nullptr);
    entry->destroy(entry->object);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void startRecordingExitEntries() {
    std::lock_guard<std::mutex> lock(mutex);
    recordingExitEntries = true;
}

void stopRecordingExitEntries() {
    std::lock_guard<std::mutex> lock(mutex);
    recordingExitEntries = false;
}

void note(const char* text) {
    record(Kind::kNote, text, nullptr, nullptr);
}

const Event* events(size_t* count) {
    std::lock_guard<std::mutex> lock(mutex);
    *count = eventCount;
    return recorded;
}

void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    eventCount = 0;
}

}  // namespace load_events

using AtExit = int (*)(void (*)(void*), void*, void*);
using Define = AIBinder_Class* (*)(const char*, AIBinder_Class_onCreate, AIBinder_Class_onDestroy,
                                   AIBinder_Class_onTransact);

extern "C" int __cxa_atexit(void (*destroy)(void*), void* object, void* dso) noexcept {
    static const AtExit realAtExit = load_events::real<AtExit>("__cxa_atexit");
    using namespace load_events;
    void (*registered)(void*) = destroy;
    void* argument = object;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (recordingExitEntries && exitEntryCount < kMaxExitEntries) {
            ExitEntry& entry = exitEntries[exitEntryCount++];
            entry = {destroy, object};
            registered = runExitEntry;
            argument = &entry;
        }
    }
    if (registered == runExitEntry) {
        record(Kind::kExitEntryAdded, nullptr, object, nullptr);
    }
    // The same module handle, so the entry still runs when that module is unloaded.
    return realAtExit(registered, argument, dso);
}

extern "C" AIBinder_Class* AIBinder_Class_define(const char* descriptor,
                                                 AIBinder_Class_onCreate onCreate,
                                                 AIBinder_Class_onDestroy onDestroy,
                                                 AIBinder_Class_onTransact onTransact) {
    static const Define realDefine = load_events::real<Define>("AIBinder_Class_define");
    AIBinder_Class* clazz = realDefine(descriptor, onCreate, onDestroy, onTransact);
    load_events::record(load_events::Kind::kClassDefined, descriptor, nullptr, clazz);
    return clazz;
}
