/*
 * Turns records of binder calls into output lines, with nested calls placed under the call they
 * serve, and gathers totals for a closing summary. parseCall makes a CallEvent from a record; add
 * counts it and holds it in pending_ under its chain until the outermost call of that chain
 * arrives, then returns the chain's lines in order of start. flush returns the calls still held,
 * whose outermost call has not come. Totals are updated in add, so summary gives the same figures
 * before and after a flush.
 */
#include "call_tree.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "json_text.h"
#include "status_text.h"

namespace transportctl {
namespace {

// Without a method name the transaction code stands in, so calls are still counted apart by code.
std::string methodOf(const CallEvent& c) {
    return shortMethod(c.descriptor, c.method.empty() ? std::to_string(c.code) : c.method);
}

std::string statusText(const CallEvent& c) {
    // The transport status is looked at first: when the transaction itself failed, there is no
    // exception from the service to describe.
    if (c.status != 0) return describeTransportCode(binder_status_t(c.status));
    return describeErrorStatus(ErrorStatus{binder_exception_t(c.exception), c.exceptionCode});
}

std::string timeOfDay(int64_t ns) {
    const time_t seconds = time_t(ns / 1000000000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // The remainder below one second is cut to whole microseconds, not rounded: 1,234,567 ns past
    // the second is shown as .001234.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min,
                  local.tm_sec, (long long)(ns % 1000000000 / 1000));
    return text;
}

std::string micros(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", double(ns) / 1000.0);
    return text;
}

}  // namespace

std::optional<CallEvent> parseCall(const Record& r) {
    // An empty result means only that the record is of another kind, not that it is malformed.
    if (r.kind != "call") return std::nullopt;
    CallEvent c;
    c.start = r.number("start");
    c.duration = r.number("duration");
    // Any direction other than "in" is taken as outgoing.
    c.incoming = r.text("direction") == "in";
    c.caller = int(r.number("caller"));
    c.callee = int(r.number("callee"));
    c.tid = int(r.number("tid"));
    c.descriptor = r.text("descriptor");
    c.method = r.text("method");
    c.code = uint32_t(r.number("code"));
    c.oneway = r.number("oneway") != 0;
    c.request = r.number("request");
    c.reply = r.number("reply");
    c.status = int32_t(r.number("status"));
    c.exception = int32_t(r.number("exception"));
    c.exceptionCode = int32_t(r.number("exception_code"));
    // Depth 1 is the outermost call. A smaller value would make the indentation in line negative,
    // and its conversion to size_t would ask for a huge string.
    c.depth = std::max(1, int(r.number("depth")));
    c.chain = r.text("chain");
    return c;
}

std::string CallTree::line(const CallEvent& c) const {
    if (json_) {
        JsonObject o;
        // The offset turns the record's start into wall-clock time. It is applied only for
        // display, so the sorting and the comparison with the tracing times use the recorded
        // values.
        o.number("time_ns", c.start + wallOffsetNs_)
                .number("duration_ns", c.duration)
                .string("direction", c.incoming ? "in" : "out")
                .number("caller", c.caller)
                .number("callee", c.callee)
                .number("thread", c.tid)
                .string("interface", c.descriptor);
        // JSON keeps a missing name as null and leaves the code to its own field, where the text
        // form puts the code in the name's place.
        c.method.empty() ? o.null("method") : o.string("method", c.method);
        o.number("code", c.code)
                .boolean("oneway", c.oneway)
                .number("request_bytes", c.request)
                .number("reply_bytes", c.reply)
                .number("status", c.status)
                .number("exception", c.exception)
                .number("exception_code", c.exceptionCode)
                .string("status_name", statusText(c))
                .number("depth", c.depth)
                .string("chain", c.chain);
        return o.text() + "\n";
    }
    // Each level below the outermost is indented by two spaces, so depth 3 gets four.
    std::string text = timeOfDay(c.start + wallOffsetNs_) + "  " +
                       std::string(size_t(2 * (c.depth - 1)), ' ') + "pid " +
                       std::to_string(c.caller) + " -> pid " + std::to_string(c.callee) + "  " +
                       methodOf(c) + "  " + std::to_string(c.request) + " B";
    // A oneway call has no reply, so the word takes the place of the reply's size.
    text += c.oneway ? "  oneway" : " -> " + std::to_string(c.reply) + " B";
    text += "  " + statusText(c) + "  " + micros(c.duration) + "\n";
    return text;
}

std::string CallTree::add(const CallEvent& c, const std::map<int, int64_t>& tracedSince) {
    // A call between two traced processes is reported by both: its caller's view counts.
    // The caller reports a call that ended after its tracer came, and a two-way call
    // ends there after it ends here.
    auto caller = tracedSince.find(c.caller);
    // If the caller has been traced since 1000, an incoming call that ended at 950 is kept, as the
    // caller's side could not have reported it; one that ended at 1000 or later is dropped.
    // Leaving before the counters below keeps such a call from being counted twice.
    if (c.incoming && caller != tracedSince.end() && c.start + c.duration >= caller->second) {
        return "";
    }
    ++calls_;
    ++perMethod_[methodOf(c)];
    if (c.failed()) ++errors_[statusText(c)];
    // A negative duration is raised to 0, because the conversion to unsigned would make it an
    // enormous latency and spoil the maximum.
    latency_.record(uint64_t(std::max<int64_t>(c.duration, 0)));
    std::vector<CallEvent>& chain = pending_[c.chain];
    chain.push_back(c);
    // Nested calls end before the call they serve: the chain is printed when its
    // outermost call ends.
    if (c.depth > 1) return "";
    // The events are moved out before the erase, which destroys the vector that `chain` refers to.
    // From there on only `calls` may be used.
    std::vector<CallEvent> calls = std::move(chain);
    pending_.erase(c.chain);
    // Events arrive in order of their end. An outer call from 100 to 200 arrives after its nested
    // call from 120 to 150, and sorting by start puts it first again.
    std::stable_sort(calls.begin(), calls.end(),
                     [](const CallEvent& a, const CallEvent& b) { return a.start < b.start; });
    std::string out;
    for (const CallEvent& call : calls) out += line(call);
    return out;
}

std::string CallTree::flush() {
    std::vector<CallEvent> calls;
    // The chains are merged and then sorted together, so lines of different chains may alternate
    // here, unlike in add.
    for (auto& [chain, events] : pending_) calls.insert(calls.end(), events.begin(), events.end());
    // Emptied so that a second flush does not return the same calls again.
    pending_.clear();
    std::stable_sort(calls.begin(), calls.end(),
                     [](const CallEvent& a, const CallEvent& b) { return a.start < b.start; });
    std::string out;
    for (const CallEvent& call : calls) out += line(call);
    return out;
}

std::string CallTree::summary(double seconds) const {
    if (json_) {
        JsonObject methods;
        for (const auto& [method, count] : perMethod_) methods.number(method, int64_t(count));
        JsonObject errors;
        for (const auto& [status, count] : errors_) errors.number(status, int64_t(count));
        JsonObject latency;
        latency.number("min_ns", int64_t(latency_.min()))
                .number("p50_ns", int64_t(latency_.percentile(50)))
                .number("p90_ns", int64_t(latency_.percentile(90)))
                .number("p99_ns", int64_t(latency_.percentile(99)))
                .number("max_ns", int64_t(latency_.max()));
        JsonObject summary;
        summary.number("calls", int64_t(calls_))
                .raw("methods", methods.text())
                .raw("errors", errors.text())
                .raw("latency", latency.text());
        // The outer "summary" key lets a reader tell this object from the call objects, which have
        // no such key.
        return JsonObject().raw("summary", summary.text()).text() + "\n";
    }
    char head[96];
    std::snprintf(head, sizeof head, "--- %llu calls in %.1f s\n", (unsigned long long)calls_, seconds);
    std::string out = head;
    // With no calls there are no latencies to describe, so the heading stands alone.
    if (calls_ == 0) return out;
    out += "calls per method:\n";
    for (const auto& [method, count] : perMethod_) {
        out += "  " + method + "  " + std::to_string(count) + "\n";
    }
    out += "errors by status:";
    // The heading is printed in either case, so that a run without errors says so.
    if (errors_.empty()) out += " none";
    out += "\n";
    for (const auto& [status, count] : errors_) {
        out += "  " + status + "  " + std::to_string(count) + "\n";
    }
    out += "latency: min " + micros(int64_t(latency_.min())) + ", p50 " +
           micros(int64_t(latency_.percentile(50))) + ", p90 " +
           micros(int64_t(latency_.percentile(90))) + ", p99 " +
           micros(int64_t(latency_.percentile(99))) + ", max " + micros(int64_t(latency_.max())) +
           "\n";
    return out;
}

}  // namespace transportctl
