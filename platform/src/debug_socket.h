// Introspection: every process that uses the runtime answers questions about itself on
// a socket of its own in the service directory, ".introspect.PID", beside the service
// sockets, so that processes that publish nothing are found too. A thread of the
// introspection's own serves it, so it answers while every binder thread is blocked.
// Only peers of this process's user get in (the kernel's credentials of the socket),
// and the directory's owner rule applies as for service sockets.
//
// A peer sends one line: "snapshot" gets the report of debug_report.h and the
// socket closes; "trace" attaches a tracer, which gets "tracing", with the time from
// which every call that ends is reported, then one line per call (call_trace.h) until it
// closes its end. docs/runtime.md describes both.
//
// Also the watchdog: with PELK_BINDER_WARN_SLOW_MS set, the same thread says on standard
// error, once per call, that a call of this process has waited longer than that.
#pragma once

#include <string>

namespace binder_host {

// The file name prefix of introspection sockets in the service directory.
constexpr const char* kIntrospectionPrefix = ".introspect.";

// Starts the introspection thread, once per process; does nothing when the service
// directory cannot be used. The socket file goes when the process exits normally.
void startIntrospection();
// The service directory setting has changed: the socket moves there.
void serviceDirChanged();
// Removes the socket file now, for a process about to end without a normal exit; the
// introspection thread goes on for connections already made.
void withdrawIntrospection();

}  // namespace binder_host
