#include "settings.h"

#include "thread_safety.h"

#include <binder_host/binder_host.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace binder_host {
namespace {

constexpr uint32_t kDefaultMaxTransaction = 1024 * 1024;
// Positions in a parcel are signed 32-bit; leave room for the frame around the data.
constexpr size_t kLargestMaxTransaction = size_t(INT32_MAX) - 4096;

struct Settings {
    Mutex mutex;
    std::string dir GUARDED_BY(mutex);  // empty until first use
    bool shared GUARDED_BY(mutex) = false;
    std::atomic<uint32_t> maxTransaction{kDefaultMaxTransaction};

    Settings() {
        const char* shared = getenv("PELK_BINDER_DIR_SHARED");
        this->shared = shared && strcmp(shared, "1") == 0;
        if (const char* max = getenv("PELK_BINDER_MAX_TRANSACTION_SIZE")) {
            char* end;
            unsigned long long value = strtoull(max, &end, 10);
            if (*max && !*end && value > 0 && value <= kLargestMaxTransaction) {
                maxTransaction = uint32_t(value);
            }
        }
    }
};

Settings& settings() {
    static Settings* instance = new Settings;
    return *instance;
}

std::string defaultServiceDir() {
    if (const char* dir = getenv("PELK_BINDER_DIR"); dir && *dir) return dir;
    if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run) {
        return std::string(run) + "/pelk-binder";
    }
    return "/tmp/pelk-binder-" + std::to_string(geteuid());
}

}  // namespace

std::string serviceDir() {
    Settings& s = settings();
    MutexLock lock(s.mutex);
    if (s.dir.empty()) s.dir = defaultServiceDir();
    return s.dir;
}

bool serviceDirShared() {
    Settings& s = settings();
    MutexLock lock(s.mutex);
    return s.shared;
}

uint32_t maxTransactionSize() { return settings().maxTransaction.load(std::memory_order_relaxed); }

Result prepareServiceDir(const std::string& dir) {
    bool shared = serviceDirShared();
    if (mkdir(dir.c_str(), shared ? 0755 : 0700) != 0 && errno != EEXIST) {
        return Result::ofErrno("mkdir(" + dir + ")");
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return Result::ofErrno("lstat(" + dir + ")");
    if (!S_ISDIR(st.st_mode)) return Result::failure(STATUS_INVALID_OPERATION, dir + " is not a directory");
    if (st.st_uid != geteuid()) {
        return Result::failure(STATUS_PERMISSION_DENIED, dir + " belongs to another user");
    }
    if (!shared && (st.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return Result::failure(STATUS_PERMISSION_DENIED,
                               dir + " is open to other users (mode " + mode + ")");
    }
    return {};
}

}  // namespace binder_host

binder_status_t ABinderHost_setServiceDir(const char* path) {
    if (path == nullptr || *path == '\0') return STATUS_BAD_VALUE;
    binder_host::Settings& s = binder_host::settings();
    binder_host::MutexLock lock(s.mutex);
    s.dir = path;
    return STATUS_OK;
}

const char* ABinderHost_getServiceDir() {
    // One copy per thread keeps the result valid while another thread changes the
    // setting.
    thread_local std::string dir;
    dir = binder_host::serviceDir();
    return dir.c_str();
}

void ABinderHost_setServiceDirShared(bool shared) {
    binder_host::Settings& s = binder_host::settings();
    binder_host::MutexLock lock(s.mutex);
    s.shared = shared;
}

void ABinderHost_setMaxTransactionSize(size_t bytes) {
    if (bytes == 0) return;
    if (bytes > binder_host::kLargestMaxTransaction) bytes = binder_host::kLargestMaxTransaction;
    binder_host::settings().maxTransaction.store(uint32_t(bytes), std::memory_order_relaxed);
}

size_t ABinderHost_getMaxTransactionSize() { return binder_host::maxTransactionSize(); }
