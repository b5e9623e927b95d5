/*
 * Turns the live state of the process, or one finished call, into lines of text for the
 * introspection socket. Line builds the records and escapes their values, so that tabs, newlines
 * and equals signs in the output are always separators. snapshotReport walks the runtime, the
 * thread snapshots and the live object counts in a fixed order, while traceLine formats the single
 * event it is given. Nothing is kept between calls.
 */
#include "debug_report.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "live_objects.h"
#include "runtime.h"
#include "session.h"
#include "thread_activity.h"

namespace binder_host {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, pass through
// unchanged; as negative chars they would count as control bytes and index kHex out of range. A
// space (0x20) becomes %20 and '=' (0x3D) becomes %3D.
std::string escaped(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (c <= ' ' || c == '%' || c == '=' || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// A record under construction.
class Line {
public:
    // The kind and the keys go out unescaped, so they must be plain words without separators.
    explicit Line(const char* kind) : text_(kind) {}
    Line& add(const char* key, const std::string& value) {
        text_ += '\t';
        text_ += key;
        text_ += '=';
        text_ += escaped(value);
        return *this;
    }
    // A plain int converts equally well to either integer overload and would not compile, hence
    // the int64_t casts at the callers.
    Line& add(const char* key, int64_t value) { return add(key, std::to_string(value)); }
    Line& add(const char* key, uint64_t value) { return add(key, std::to_string(value)); }
    std::string text() const { return text_ + '\n'; }

private:
    std::string text_;
};

std::string programName() {
    std::ifstream comm("/proc/self/cmdline");
    std::string name;
    std::getline(comm, name, '\0');
    // The arguments are NUL-separated, so `name` is the first one. "/usr/bin/foo" has its last
    // slash at 8 and gives "foo"; without a slash, npos + 1 wraps to 0 and keeps the whole name.
    return name.substr(name.rfind('/') + 1);
}

std::string linkText(const ChainLink& link) {
    return std::to_string(link.pid) + ":" + std::to_string(link.token);
}

}  // namespace

std::string chainText(const ChainId& id) {
    return std::to_string(id.originPid) + "." + std::to_string(id.originTid) + "." +
           std::to_string(id.serial);
}

// The sections are gathered one after another, not at one instant, so they may disagree slightly.
// "now" is read first and on the same clock as "since", so a wait's age is their difference, but a
// call begun meanwhile can have the later time.
std::string snapshotReport() {
    Runtime& runtime = Runtime::instance();
    std::string out;
    out += Line("process")
                   .add("pid", int64_t(getpid()))
                   .add("uid", int64_t(getuid()))
                   .add("program", programName())
                   .add("now", monotonicNs())
                   .text();
    for (const auto& session : runtime.sessions()) {
        out += Line("session")
                       .add("peer", int64_t(session->peerPid()))
                       .add("uid", int64_t(session->peerUid()))
                       .add("dead", int64_t(session->dead()))
                       .text();
    }
    for (const Names::Entry& entry : runtime.names().entries()) {
        out += Line("name")
                       .add("name", entry.name)
                       .add("role", std::string(entry.published ? "published" : "reached"))
                       .add("peer", int64_t(entry.peer))
                       .text();
    }
    const ThreadPool::State pool = runtime.pool().state();
    out += Line("pool")
                   .add("started", int64_t(pool.started))
                   .add("max", int64_t(pool.maxThreads))
                   .add("spawned", int64_t(pool.threadsStarted))
                   .text();
    for (const ThreadSnapshot& thread : snapshotThreads()) {
        out += Line("thread")
                       .add("tid", int64_t(thread.tid))
                       .add("token", thread.token)
                       .add("pool", int64_t(thread.pool))
                       .text();
        // These records carry no tid: they belong to the "thread" line before them, so the order
        // must stay.
        for (const ActivityFrame& f : thread.frames) {
            // The name may be null, which std::string must not be given; the field is then empty
            // and "code" still identifies the method.
            const char* method = methodName(f.clazz, f.code);
            out += Line(f.kind == ActivityFrame::kServing ? "serving" : "waiting")
                           .add("peer", int64_t(f.peer))
                           .add("object", f.object)
                           .add("descriptor", std::string(descriptorOf(f)))
                           .add("method", std::string(method ? method : ""))
                           .add("code", int64_t(f.code))
                           .add("since", f.sinceNs)
                           .add("chain", chainText(f.chain))
                           .add("link", linkText(f.link))
                           .add("depth", int64_t(f.depth))
                           .text();
        }
    }
    for (const auto& [descriptor, count] : liveObjects()) {
        out += Line("objects")
                       .add("descriptor", descriptor)
                       .add("local", count.local)
                       .add("proxies", count.proxies)
                       .text();
    }
    // Sending can stop partway, so this last line tells the reader that the report is complete.
    out += "end\n";
    return out;
}

// The result ends in a newline, which lets the stream join many events into one write.
std::string traceLine(const TraceEvent& e) {
    return Line("call")
            .add("start", e.startNs)
            .add("duration", e.durationNs)
            .add("direction", std::string(e.incoming ? "in" : "out"))
            .add("caller", int64_t(e.caller))
            .add("callee", int64_t(e.callee))
            .add("tid", int64_t(e.tid))
            .add("descriptor", std::string(descriptorOf(e)))
            .add("method", std::string(methodOf(e) ? methodOf(e) : ""))
            .add("code", int64_t(e.code))
            .add("oneway", int64_t(e.oneway))
            .add("request", int64_t(e.requestSize))
            .add("reply", int64_t(e.replySize))
            .add("status", int64_t(e.status))
            .add("exception", int64_t(e.exception))
            .add("exception_code", int64_t(e.exceptionCode))
            .add("depth", int64_t(e.depth))
            .add("chain", chainText(e.chain))
            .text();
}

}  // namespace binder_host
