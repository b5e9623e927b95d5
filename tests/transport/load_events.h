// What the load test observes of the bindings' loading and unloading: the binder
// classes defined, the entries put on an exit list, those entries running, and events
// the test adds itself. The interposers in load_interposers.cpp record them.
#pragma once

#include <binder/binder_ibinder.h>

#include <cstddef>

namespace load_events {

enum class Kind { kClassDefined, kExitEntryAdded, kExitEntryRun, kNote };

struct Event {
    Kind kind;
    // kClassDefined: the descriptor; kNote: the note. Copied, so that it outlives the
    // module that passed it.
    char text[96];
    // kExitEntryAdded, kExitEntryRun: the object the entry destroys.
    const void* object;
    // kClassDefined: the class.
    AIBinder_Class* clazz;
};

// Exit entries are recorded (and run through a recording trampoline) only while
// recording; classes and notes always.
void startRecordingExitEntries();
void stopRecordingExitEntries();

void note(const char* text);

// The events so far, in order; valid until the next event.
const Event* events(size_t* count);
void clear();

}  // namespace load_events
