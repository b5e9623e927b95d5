// Service names. On the host a name is a Unix socket in the service directory, with a
// lock file beside it that its publisher holds for as long as it lives.
#include <binder/binder_manager.h>
#include <binder/binder_process.h>
#include <binder_host/binder_host.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "runtime.h"
#include "settings.h"
#include "unique_fd.h"

namespace binder_host {
namespace {

// True when some process holds the name's lock: it is published and alive.
bool hasLivePublisher(const std::string& dir, const std::string& file) {
    UniqueFd lock(open((dir + "/" + file + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!lock.valid()) return false;
    if (flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

AIBinder* waitFor(const char* instance, int32_t timeoutMs) {
    if (!isValidServiceName(instance)) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string dir = serviceDir();
    // Names appear by a rename into the directory; watching it avoids polling.
    (void)prepareServiceDir(dir);
    UniqueFd notify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (notify.valid()) inotify_add_watch(notify.get(), dir.c_str(), IN_MOVED_TO | IN_CREATE);
    for (;;) {
        if (StrongRef binder = Runtime::instance().connect(instance)) return binder.release();
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            wait = int(left.count());
        }
        // Without a watch, look again now and then.
        if (!notify.valid()) wait = wait < 0 ? 100 : std::min(wait, 100);
        pollfd p{notify.get(), POLLIN, 0};
        if (poll(&p, notify.valid() ? 1 : 0, wait) > 0) {
            char events[4096];
            while (read(notify.get(), events, sizeof events) > 0) {
            }
        }
    }
}

}  // namespace
}  // namespace binder_host

using binder_host::Runtime;

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || !binder_host::isValidServiceName(instance)) return EX_ILLEGAL_ARGUMENT;
    return Runtime::instance().publish(binder, instance);
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (!binder_host::isValidServiceName(instance)) return nullptr;
    return Runtime::instance().connect(instance).release();
}

AIBinder* AServiceManager_getService(const char* instance) {
    return binder_host::waitFor(instance, 5000);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return binder_host::waitFor(instance, -1);
}

AIBinder* ABinderHost_waitForService(const char* instance, int32_t timeoutMs) {
    return binder_host::waitFor(instance, timeoutMs);
}

int32_t ABinderHost_listServices(ABinderHost_serviceVisitor visit, void* cookie) {
    const std::string dir = binder_host::serviceDir();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return errno == ENOENT ? 0 : STATUS_NAME_NOT_FOUND;
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) {
        std::string file = entry->d_name;
        if (file.empty() || file[0] == '.' ||
            (file.size() > 5 && file.compare(file.size() - 5, 5, ".lock") == 0)) {
            continue;
        }
        std::string name = binder_host::nameOfSocketFile(file);
        if (!name.empty() && binder_host::hasLivePublisher(dir, file)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    if (visit) {
        for (const std::string& name : names) visit(name.c_str(), cookie);
    }
    return int32_t(names.size());
}

void ABinderProcess_startThreadPool() { Runtime::instance().startThreadPool(); }

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return Runtime::instance().setMaxThreads(numThreads);
}

bool ABinderProcess_isThreadPoolStarted() { return Runtime::instance().threadPoolStarted(); }

void ABinderProcess_joinThreadPool() { Runtime::instance().joinThreadPool(); }
