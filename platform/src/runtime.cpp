#include "runtime.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "proxy.h"
#include "session.h"
#include "settings.h"

namespace binder_host {

// A published name: its listening socket, the lock that marks it alive, its object.
struct Runtime::Listener {
    UniqueFd socket;
    UniqueFd lock;
    std::string path;
    // The object the name stands for; guarded by the runtime's mutex_.
    StrongRef root;
};

struct Runtime::Watch {
    enum Kind { kListener, kControl, kIncoming } kind;
    std::weak_ptr<Session> session;
    Connection* connection = nullptr;
    Listener* listener = nullptr;
    // The control watch owns its session until the session ends.
    std::shared_ptr<Session> owner;
};

namespace {

constexpr uint64_t kPoolEpollWatch = 0;  // the pool's epoll, watched for the warning
constexpr uint64_t kWakeWatch = UINT64_MAX;  // releases are waiting for their batch
constexpr int kReleaseBatchMs = 2;
constexpr int kHelloTimeoutMs = 5000;
constexpr suseconds_t kLingerMicroseconds = 10000;

int newEpoll() {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        perror("binder: epoll_create1");
        abort();
    }
    return fd;
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

Runtime& Runtime::instance() {
    static Runtime* runtime = new Runtime;
    return *runtime;
}

Runtime::Runtime()
    : eventEpoll_(newEpoll()), wakeEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), poolEpoll_(newEpoll()) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kPoolEpollWatch;
    epoll_ctl(eventEpoll_.get(), EPOLL_CTL_ADD, poolEpoll_.get(), &ev);
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeWatch;
    epoll_ctl(eventEpoll_.get(), EPOLL_CTL_ADD, wakeEvent_.get(), &ev);
}

void Runtime::flushLater(const std::shared_ptr<Session>& session) {
    bool wake;
    {
        MutexLock lock(mutex_);
        wake = toFlush_.empty();
        toFlush_.push_back(session);
        startEventThread();
    }
    if (wake) {
        uint64_t one = 1;
        (void)!write(wakeEvent_.get(), &one, sizeof one);
    }
}

void Runtime::startEventThread() {
    if (eventThreadStarted_) return;
    eventThreadStarted_ = true;
    std::thread([this] { eventLoop(); }).detach();
}

uint64_t Runtime::watch(int epoll, int fd, uint32_t events, Watch entry) {
    uint64_t id;
    {
        MutexLock lock(mutex_);
        id = nextWatch_++;
        watches_.emplace(id, std::move(entry));
        startEventThread();
    }
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    return id;
}

void Runtime::unwatch(uint64_t id) {
    // The entry may hold its session's last owner: it goes after the lock.
    Watch gone;
    MutexLock lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    gone = std::move(it->second);
    watches_.erase(it);
}

std::shared_ptr<Session> Runtime::findSession(uint64_t id) {
    std::shared_ptr<Session> session;
    {
        MutexLock lock(mutex_);
        auto it = sessionsById_.find(id);
        if (it != sessionsById_.end()) session = it->second.lock();
    }
    return session && !session->dead() ? session : nullptr;
}

void Runtime::adopt(const std::shared_ptr<Session>& session) {
    if (uint64_t id = session->id()) {
        MutexLock lock(mutex_);
        // A peer cannot take over another session's id by announcing it.
        sessionsById_.emplace(id, session);
    }
    watch(eventEpoll_.get(), session->controlFd(), EPOLLIN,
          Watch{Watch::kControl, session, nullptr, nullptr, session});
}

void Runtime::serveConnection(const std::shared_ptr<Session>& session, Connection* connection) {
    Watch entry{Watch::kIncoming, session, connection, nullptr, nullptr};
    // The id is known only after the watch exists; the connection learns it before any
    // pool thread can serve it, since the socket is armed last.
    uint64_t id;
    {
        MutexLock lock(mutex_);
        id = nextWatch_++;
        watches_.emplace(id, std::move(entry));
    }
    connection->watchId.store(id);
    // How long a pool thread waits on this connection for the next call before it
    // leaves it to the shared epoll.
    timeval linger{0, kLingerMicroseconds};
    setsockopt(connection->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = id;
    epoll_ctl(poolEpoll_.get(), EPOLL_CTL_ADD, connection->fd.get(), &ev);
}

// --- the event thread ---

void Runtime::eventLoop() {
    epoll_event events[16];
    // While a batch of releases waits to go out: when it goes.
    bool flushPending = false;
    auto flushAt = std::chrono::steady_clock::now();
    for (;;) {
        int timeout = -1;
        if (flushPending) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    flushAt - std::chrono::steady_clock::now());
            timeout = int(std::max<int64_t>(left.count(), 0));
        }
        int n = epoll_wait(eventEpoll_.get(), events, 16, timeout);
        for (int i = 0; i < n; ++i) {
            uint64_t id = events[i].data.u64;
            if (id == kWakeWatch) {
                uint64_t count;
                (void)!read(wakeEvent_.get(), &count, sizeof count);
                if (!flushPending) {
                    flushPending = true;
                    flushAt = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(kReleaseBatchMs);
                }
                continue;
            }
            if (id == kPoolEpollWatch) {
                warnNoPool();
                continue;
            }
            Watch entry;
            {
                MutexLock lock(mutex_);
                auto it = watches_.find(id);
                if (it == watches_.end()) continue;
                entry = it->second;
            }
            if (entry.kind == Watch::kListener) {
                accept(*entry.listener);
            } else if (auto session = entry.owner) {
                if (!session->readControl()) {
                    epoll_ctl(eventEpoll_.get(), EPOLL_CTL_DEL, session->controlFd(), nullptr);
                    unwatch(id);
                    finishSession(session);
                }
            }
        }
        if (flushPending && std::chrono::steady_clock::now() >= flushAt) {
            flushPending = false;
            std::vector<std::weak_ptr<Session>> sessions;
            {
                MutexLock lock(mutex_);
                sessions.swap(toFlush_);
            }
            for (auto& weak : sessions) {
                if (auto session = weak.lock()) session->flushReleases();
            }
        }
    }
}

void Runtime::warnNoPool() {
    {
        MutexLock lock(poolMutex_);
        if (poolStarted_) return;
    }
    if (!warnedNoPool_.exchange(true)) {
        fprintf(stderr,
                "binder: pid %d has a call from another process waiting, but never started its "
                "binder thread pool (ABinderProcess_startThreadPool); the call waits until it "
                "does\n",
                int(getpid()));
    }
}

void Runtime::accept(Listener& listener) {
    int fd = accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    UniqueFd socket(fd);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
    uint64_t id = 0;
    while (id == 0) {
        if (getrandom(&id, sizeof id, 0) != ssize_t(sizeof id)) return;
    }
    auto session = std::make_shared<Session>(std::move(socket), peer.pid, peer.uid, id);
    StrongRef root;
    {
        MutexLock lock(mutex_);
        root = StrongRef::retain(listener.root.get());
    }
    if (!session->sendHello(root.get())) return;
    adopt(session);
}

void Runtime::finishSession(const std::shared_ptr<Session>& session) {
    {
        MutexLock lock(mutex_);
        auto it = sessionsById_.find(session->id());
        if (it != sessionsById_.end() && it->second.lock() == session) sessionsById_.erase(it);
    }
    for (uint64_t id : session->watchIds()) unwatch(id);
    auto proxies = std::make_shared<std::vector<StrongRef>>(session->finish());
    if (proxies->empty()) return;
    post([proxies] {
        for (StrongRef& proxy : *proxies) static_cast<ABpBinder*>(proxy.get())->notifyDeath();
        proxies->clear();
    });
}

// --- the notifier thread ---

void Runtime::post(std::function<void()> task) {
    MutexLock lock(notifyMutex_);
    notifications_.push_back(std::move(task));
    if (!notifierStarted_) {
        notifierStarted_ = true;
        std::thread([this] { notifierLoop(); }).detach();
    }
    notifyCv_.notify_one();
}

void Runtime::notifierLoop() {
    for (;;) {
        std::function<void()> task;
        {
            MutexLock lock(notifyMutex_);
            while (notifications_.empty()) lock.wait(notifyCv_);
            task = std::move(notifications_.front());
            notifications_.pop_front();
        }
        // Run and destroyed with no lock held: a task may let references go.
        task();
    }
}

// --- the thread pool ---

void Runtime::startThreadPool() {
    {
        MutexLock lock(poolMutex_);
        if (poolStarted_) return;
        poolStarted_ = true;
        ++poolThreads_;
    }
    std::thread([this] { poolLoop(); }).detach();
}

bool Runtime::setMaxThreads(uint32_t count) {
    MutexLock lock(poolMutex_);
    if (poolStarted_) return false;
    maxThreads_ = count;
    return true;
}

bool Runtime::threadPoolStarted() const {
    MutexLock lock(poolMutex_);
    return poolStarted_;
}

void Runtime::joinThreadPool() {
    {
        MutexLock lock(poolMutex_);
        poolStarted_ = true;
    }
    poolLoop();
}

void Runtime::maybeSpawnPoolThread() {
    if (idleThreads_.load(std::memory_order_relaxed) > 0) return;
    {
        MutexLock lock(poolMutex_);
        if (idleThreads_.load(std::memory_order_relaxed) > 0 || poolThreads_ >= maxThreads_) return;
        ++poolThreads_;
    }
    std::thread([this] { poolLoop(); }).detach();
}

void Runtime::poolLoop() {
    for (;;) {
        idleThreads_.fetch_add(1, std::memory_order_relaxed);
        epoll_event ev;
        int n = epoll_wait(poolEpoll_.get(), &ev, 1, -1);
        idleThreads_.fetch_sub(1, std::memory_order_relaxed);
        if (n <= 0) continue;
        // Another call may arrive while this one is served.
        maybeSpawnPoolThread();
        std::shared_ptr<Session> session;
        Connection* connection = nullptr;
        // epoll_event is packed: its id is copied out, since binding find's reference to
        // the member itself would be a misaligned access.
        const uint64_t id = ev.data.u64;
        {
            MutexLock lock(mutex_);
            auto it = watches_.find(id);
            if (it == watches_.end()) continue;
            session = it->second.session.lock();
            connection = it->second.connection;
        }
        if (!session) continue;
        // The thread stays with the connection while calls keep coming, as a thread
        // of a ping-pong would: the next request wakes exactly this thread, with no
        // trip through the shared epoll. Another thread waits for the rest meanwhile.
        Session::Served served = session->serveOne(connection, false);
        while (served == Session::Served::kCall) {
            maybeSpawnPoolThread();
            served = session->serveOne(connection, true);
        }
        if (served == Session::Served::kIdle) {
            ev.events = EPOLLIN | EPOLLONESHOT;
            epoll_ctl(poolEpoll_.get(), EPOLL_CTL_MOD, connection->fd.get(), &ev);
        }
    }
}

// --- names ---

binder_exception_t Runtime::publish(AIBinder* binder, const std::string& name) {
    const std::string dir = serviceDir();
    if (std::string problem = prepareServiceDir(dir); !problem.empty()) {
        fprintf(stderr, "binder: cannot publish %s: %s\n", name.c_str(), problem.c_str());
        return EX_ILLEGAL_STATE;
    }
    const std::string path = dir + "/" + socketFileName(name);
    sockaddr_un address;
    if (!socketAddress(path, &address)) return EX_ILLEGAL_ARGUMENT;

    const bool shared = serviceDirShared();
    Listener* raw;
    {
        StrongRef old;
        MutexLock lock(mutex_);
        if (auto it = listeners_.find(path); it != listeners_.end()) {
            // Published again by this process: the name now stands for the new object.
            old = std::exchange(it->second->root, StrongRef::retain(binder));
            return EX_NONE;
        }
        UniqueFd lockFd(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                             shared ? 0644 : 0600));
        if (!lockFd.valid()) return EX_ILLEGAL_STATE;
        // The lock is held for the life of the process: a name whose lock can be taken has
        // no live publisher.
        if (flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0) return EX_ILLEGAL_STATE;

        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid()) return EX_ILLEGAL_STATE;
        // Bound under a temporary name and renamed once listening, so that whoever sees
        // the name appear can connect at once.
        static std::atomic<unsigned> counter{0};
        const std::string temporary =
                dir + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        sockaddr_un tempAddress;
        if (!socketAddress(temporary, &tempAddress)) return EX_ILLEGAL_ARGUMENT;
        unlink(temporary.c_str());
        if (bind(socket.get(), reinterpret_cast<sockaddr*>(&tempAddress), sizeof tempAddress) != 0 ||
            chmod(temporary.c_str(), shared ? 0666 : 0600) != 0 || listen(socket.get(), 128) != 0 ||
            rename(temporary.c_str(), path.c_str()) != 0) {
            unlink(temporary.c_str());
            return EX_ILLEGAL_STATE;
        }
        auto listener = std::make_unique<Listener>();
        listener->socket = std::move(socket);
        listener->lock = std::move(lockFd);
        listener->path = path;
        listener->root = StrongRef::retain(binder);
        raw = listener.get();
        listeners_.emplace(path, std::move(listener));
    }
    watch(eventEpoll_.get(), raw->socket.get(), EPOLLIN, Watch{Watch::kListener, {}, nullptr, raw, nullptr});
    return EX_NONE;
}

StrongRef Runtime::connect(const std::string& name) {
    const std::string path = serviceDir() + "/" + socketFileName(name);
    sockaddr_un address;
    if (!socketAddress(path, &address)) return {};
    {
        std::shared_ptr<Session> known;  // outlives the lock: it may be the last owner
        MutexLock lock(mutex_);
        // This process's own names give its own objects, as they would on a device.
        if (auto it = listeners_.find(path); it != listeners_.end()) {
            return StrongRef::retain(it->second->root.get());
        }
        if (auto it = clients_.find(path); it != clients_.end()) {
            known = it->second.session.lock();
            if (known && !known->dead()) {
                if (StrongRef root = it->second.root.promote()) return root;
            }
        }
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return {};
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return {};
    auto session = std::make_shared<Session>(std::move(socket), peer.pid, peer.uid, 0);
    if (!session->sendHello(nullptr)) return {};
    StrongRef root = session->receiveHello(kHelloTimeoutMs);
    if (!root) {
        // A hello refused after the root was imported (a bad frame right behind it)
        // leaves proxies that refer to the session: it would never end by itself.
        (void)session->finish();
        return {};
    }
    adopt(session);
    ClientSession replaced{session, WeakRef::retain(root.get())};
    {
        MutexLock lock(mutex_);
        std::swap(clients_[path], replaced);
    }
    return root;
}

}  // namespace binder_host
