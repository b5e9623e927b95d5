#include "debug_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call_trace.h"
#include "debug_report.h"
#include "settings.h"
#include "thread_activity.h"
#include "unique_fd.h"

namespace binder_host {
namespace {

constexpr const char* kWarnVariable = "PELK_BINDER_WARN_SLOW_MS";
// How long a question may take to arrive, or an answer to leave.
constexpr suseconds_t kPeerTimeoutMicroseconds = 500000;
// How long the stream waits after a call for more, at most.
constexpr std::chrono::microseconds kBatchWait{2000};
// Tracers attached at once, at most.
constexpr size_t kMaxTracers = 16;

// The socket file, removed at exit; empty while there is none.
std::mutex gPathMutex;
std::string gPath;  // guarded by gPathMutex

// Readable when the service directory setting has changed; -1 before the start.
std::atomic<int> gDirChanged{-1};

// A process that exits right after a call must not take that call's event with it: at
// exit the tracers are sent what waits, and the exit waits for that, briefly.
constexpr auto kExitFlushWait = std::chrono::milliseconds(200);
std::atomic<int> gFlushAsked{-1};  // readable when an exit asks for the events to go
std::mutex gFlushMutex;
std::condition_variable gFlushed;
uint64_t gFlushRequests = 0;  // guarded by gFlushMutex
uint64_t gFlushesDone = 0;    // guarded by gFlushMutex

void flushTraceAtExit() {
    const int fd = gFlushAsked.load();
    if (fd < 0 || !tracing()) return;
    std::unique_lock<std::mutex> lock(gFlushMutex);
    const uint64_t request = ++gFlushRequests;
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
    gFlushed.wait_for(lock, kExitFlushWait, [&] { return gFlushesDone >= request; });
}

void removeSocketFile() {
    std::lock_guard<std::mutex> lock(gPathMutex);
    if (!gPath.empty()) unlink(gPath.c_str());
    gPath.clear();
}

UniqueFd listen(const std::string& path);

// Binds the socket of this process in the service directory in effect; invalid when the
// directory cannot be used.
UniqueFd bindInServiceDir() {
    removeSocketFile();
    const std::string dir = serviceDir();
    if (!prepareServiceDir(dir).ok()) return UniqueFd();
    const std::string path = dir + "/" + kIntrospectionPrefix + std::to_string(getpid());
    UniqueFd listener = listen(path);
    if (listener.valid()) {
        std::lock_guard<std::mutex> lock(gPathMutex);
        gPath = path;
    }
    return listener;
}

// The watchdog's threshold in milliseconds, 0 when off.
int64_t warnSlowMs() {
    const char* value = getenv(kWarnVariable);
    if (value == nullptr || *value == '\0') return 0;
    char* end;
    long long ms = strtoll(value, &end, 10);
    if (*end != '\0' || ms <= 0) {
        fprintf(stderr, "binder: %s=%s is not a positive number of milliseconds; the watchdog is off\n",
                kWarnVariable, value);
        return 0;
    }
    return ms;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

class Server {
public:
    Server(UniqueFd listener, UniqueFd dirChanged, UniqueFd flushAsked, int64_t warnMs)
        : listener_(std::move(listener)),
          dirChanged_(std::move(dirChanged)),
          flushAsked_(std::move(flushAsked)),
          warnMs_(warnMs) {}

    void run() {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({listener_.get(), POLLIN, 0});
            fds.push_back({traceWakeFd(), POLLIN, 0});
            fds.push_back({dirChanged_.get(), POLLIN, 0});
            fds.push_back({flushAsked_.get(), POLLIN, 0});
            for (const UniqueFd& t : tracers_) fds.push_back({t.get(), POLLIN, 0});
            // The watchdog looks a few times per threshold.
            int timeout = warnMs_ > 0 ? int(std::max<int64_t>(warnMs_ / 4, 1)) : -1;
            int n = poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) return;
            if (warnMs_ > 0) watch();
            if (n <= 0) continue;
            // A tracer sends nothing after its question: anything readable is its end.
            // First, while the tracers are still in the order polled.
            for (size_t i = fds.size(); i > kFixedFds; --i) {
                if (fds[i - 1].revents != 0) detach(i - 1 - kFixedFds);
            }
            if (fds[0].revents & POLLIN) accept();
            if (fds[1].revents & POLLIN) stream();
            if (fds[2].revents & POLLIN) move();
            if (fds[3].revents & POLLIN) flushForExit();
        }
    }

private:
    // The listener, the trace queue, the directory setting and the exit's flush come
    // before the tracers.
    static constexpr size_t kFixedFds = 4;

    void flushForExit() {
        uint64_t count;
        (void)!read(flushAsked_.get(), &count, sizeof count);
        std::unique_lock<std::mutex> lock(gFlushMutex);
        const uint64_t asked = gFlushRequests;
        lock.unlock();
        stream(/*batch=*/false);
        lock.lock();
        gFlushesDone = asked;
        gFlushed.notify_all();
    }

    // The socket follows the service directory to its new place.
    void move() {
        uint64_t count;
        (void)!read(dirChanged_.get(), &count, sizeof count);
        listener_ = bindInServiceDir();
    }

    void accept() {
        UniqueFd peer(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) return;
        ucred cred{};
        socklen_t length = sizeof cred;
        if (getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
            cred.uid != geteuid()) {
            return;  // another user's process learns nothing
        }
        timeval timeout{0, kPeerTimeoutMicroseconds};
        setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(peer.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        char question[32];
        size_t got = 0;
        while (got < sizeof question) {
            ssize_t r = recv(peer.get(), question + got, sizeof question - got, 0);
            if (r <= 0) return;
            got += size_t(r);
            if (memchr(question, '\n', got)) break;
        }
        std::string line(question, got);
        if (line == "snapshot\n") {
            (void)writeAll(peer.get(), snapshotReport());
        } else if (line == "trace\n" && tracers_.size() < kMaxTracers) {
            // Every call that ends from now on is streamed: the tracer learns when that began.
            gTracers.fetch_add(1, std::memory_order_relaxed);
            if (!writeAll(peer.get(), "tracing\tsince=" + std::to_string(monotonicNs()) + "\n")) {
                gTracers.fetch_sub(1, std::memory_order_relaxed);
                return;
            }
            tracers_.push_back(std::move(peer));
        }
    }

    void detach(size_t index) {
        tracers_.erase(tracers_.begin() + ptrdiff_t(index));
        gTracers.fetch_sub(1, std::memory_order_relaxed);
        // Calls kept for the last tracer would reach the next one late.
        uint64_t dropped;
        if (tracers_.empty()) (void)takeCalls(&dropped);
    }

    void stream(bool batch = true) {
        // Calls come in bursts: a moment's wait sends many in one write, and spares the
        // calls meanwhile the wake-up, which only the first call after a drain makes.
        if (batch) std::this_thread::sleep_for(kBatchWait);
        uint64_t dropped = 0;
        std::string text;
        for (const TraceEvent& e : takeCalls(&dropped)) text += traceLine(e);
        if (dropped) text += "dropped\tcount=" + std::to_string(dropped) + "\n";
        // A tracer that cannot keep up within the send timeout is let go.
        for (size_t i = tracers_.size(); i > 0; --i) {
            if (!writeAll(tracers_[i - 1].get(), text)) detach(i - 1);
        }
    }

    void watch() {
        const int64_t now = monotonicNs();
        const int64_t cutoff = now - warnMs_ * 1000000;
        for (const ThreadSnapshot& thread : snapshotThreads(cutoff)) {
            for (const ActivityFrame& f : thread.frames) {
                if (f.kind != ActivityFrame::kWaiting || f.warned || f.sinceNs >= cutoff) continue;
                const char* method = methodName(f.clazz, f.code);
                const std::string what = std::string(descriptorOf(f)) + "." +
                                         (method ? std::string(method) : std::to_string(f.code));
                fprintf(stderr,
                        "binder: pid %d thread %u has waited %lld ms (over %s=%lld) for pid %d to "
                        "answer %s, in chain %s at depth %u\n",
                        int(getpid()), thread.tid, (long long)((now - f.sinceNs) / 1000000),
                        kWarnVariable, (long long)warnMs_, int(f.peer), what.c_str(),
                        chainText(f.chain).c_str(), f.depth);
            }
        }
    }

    UniqueFd listener_;
    const UniqueFd dirChanged_;
    const UniqueFd flushAsked_;
    const int64_t warnMs_;
    std::vector<UniqueFd> tracers_;
};

UniqueFd listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return UniqueFd();
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return UniqueFd();
    // A file of this pid is left by a process that had it before.
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
        return UniqueFd();
    }
    return fd;
}

}  // namespace

void startIntrospection() {
    static std::once_flag once;
    std::call_once(once, [] {
        UniqueFd listener = bindInServiceDir();
        UniqueFd dirChanged(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        UniqueFd flushAsked(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!dirChanged.valid() || !flushAsked.valid()) return;
        gDirChanged.store(dirChanged.get());
        gFlushAsked.store(flushAsked.get());
        (void)traceWakeFd();  // made now, so that the process's descriptors are all there
        atexit(removeSocketFile);
        atexit(flushTraceAtExit);
        // Lives as long as the process.
        auto* server = new Server(std::move(listener), std::move(dirChanged),
                                  std::move(flushAsked), warnSlowMs());
        std::thread([server] { server->run(); }).detach();
    });
}

void withdrawIntrospection() { removeSocketFile(); }

void serviceDirChanged() {
    const int fd = gDirChanged.load();
    if (fd < 0) return;
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

}  // namespace binder_host
