// The texts introspection sends: one record a line, a kind and then "key=value" fields
// separated by tabs, each value with '%', '=', tabs, newlines and other control bytes
// written as %XX. docs/runtime.md lists the records and their fields.
#pragma once

#include <string>

#include "call_trace.h"

namespace binder_host {

// What this process is doing now, ending with the line "end".
std::string snapshotReport();
// One line for `event`.
std::string traceLine(const TraceEvent& event);
// "chain PID.TID.N" as a field value.
std::string chainText(const ChainId& id);

}  // namespace binder_host
