/*
 * Keeps the process's settings in one object that is built from the environment on first use, read
 * through the small getters and changed by the ABinderHost_ setters. The directory, its source and
 * the shared flag change together under a mutex, the two adjustable sizes are atomics, and the two
 * timings are written only during construction, so they are read bare. The directory is picked
 * when first asked for, not at construction, and is tested against the file system anew by each
 * checkServiceDir call.
 */
#include "settings.h"

#include "thread_safety.h"

#include <binder_host/binder_host.h>

#include "debug_socket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

namespace binder_host {
namespace {

constexpr uint32_t kDefaultMaxTransaction = 1024 * 1024;
// Positions in a parcel are signed 32-bit; leave room for the frame around the data.
constexpr size_t kLargestMaxTransaction = size_t(INT32_MAX) - 4096;

constexpr const char* kMaxTransactionVariable = "PELK_BINDER_MAX_TRANSACTION_SIZE";
constexpr const char* kStallTimeoutVariable = "PELK_BINDER_STALL_TIMEOUT_MS";
constexpr uint32_t kDefaultStallTimeoutMs = 2000;
constexpr uint32_t kLargestStallTimeoutMs = 3600 * 1000;
constexpr const char* kSharedMemoryMinVariable = "PELK_BINDER_SHM_MIN_BYTES";
constexpr const char* kReplyPollVariable = "PELK_BINDER_REPLY_POLL_US";
constexpr uint32_t kLargestReplyPollUs = 1000;

struct Settings {
    Mutex mutex;
    std::string dir GUARDED_BY(mutex);        // empty until first use
    std::string dirSource GUARDED_BY(mutex);  // what chose `dir`, for messages
    bool shared GUARDED_BY(mutex) = false;
    std::atomic<uint32_t> maxTransaction{kDefaultMaxTransaction};
    uint32_t stallTimeoutMs = kDefaultStallTimeoutMs;  // set once, before any use
    std::atomic<uint32_t> sharedMemoryMin{kDefaultSharedMemoryMin};
    uint32_t replyPollUs = 0;  // set once, before any use
    // The first environment variable that could not be read; each is said once on
    // standard error.
    std::string environmentError;

    // No lock is taken here: settings() builds the object as a function static, so other threads
    // wait until this body is done. The order of the reads decides which bad variable ends up in
    // environmentError.
    Settings() {
        const char* shared = getenv("PELK_BINDER_DIR_SHARED");
        // Exactly "1" turns sharing on; "true" or "01" leave it off without a message.
        this->shared = shared && strcmp(shared, "1") == 0;
        maxTransaction = readNumber(kMaxTransactionVariable, "bytes", kLargestMaxTransaction,
                                    kDefaultMaxTransaction);
        stallTimeoutMs = readNumber(kStallTimeoutVariable, "milliseconds", kLargestStallTimeoutMs,
                                    kDefaultStallTimeoutMs);
        sharedMemoryMin = readNumber(kSharedMemoryMinVariable, "bytes", kLargestMaxTransaction,
                                     kDefaultSharedMemoryMin);
        // The fallback 0 means no polling. An explicit "0" gives the same result, but is reported,
        // since the range starts at 1.
        replyPollUs = readNumber(kReplyPollVariable, "microseconds", kLargestReplyPollUs, 0);
    }

    // The whole number from 1 to `largest` in `variable`, else `fallback`: unset or
    // empty silently, anything else with a line naming the variable.
    uint32_t readNumber(const char* variable, const char* unit, size_t largest, uint32_t fallback) {
        const char* text = getenv(variable);
        if (text == nullptr || *text == '\0') return fallback;
        char* end;
        // strtoull sets errno on overflow but does not clear it on success, so a stale value would
        // reject a good number.
        errno = 0;
        unsigned long long value = strtoull(text, &end, 10);
        // The first character must be a digit because strtoull also takes leading blanks and
        // signs: "-1" would come back as a huge number instead of an error. The test of `end`
        // rejects trailing text such as "64k".
        if (*text >= '0' && *text <= '9' && !*end && errno == 0 && value > 0 && value <= largest) {
            return uint32_t(value);
        }
        std::string error = std::string(variable) + "=" + text + " is not a whole number of " +
                            unit + " from 1 to " + std::to_string(largest);
        fprintf(stderr, "binder: %s; the default of %u %s is used\n", error.c_str(), fallback, unit);
        // Later errors are still printed, but only the first is kept for settingsProblem().
        if (environmentError.empty()) environmentError = error;
        return fallback;
    }
};

// The object is never deleted, so threads still running while the process exits can go on reading
// it.
Settings& settings() {
    static Settings* instance = new Settings;
    return *instance;
}

// The default directory, and what chose it.
std::pair<std::string, std::string> defaultServiceDir() {
    // An empty variable counts as unset, here and for XDG_RUNTIME_DIR.
    if (const char* dir = getenv("PELK_BINDER_DIR"); dir && *dir) return {dir, "PELK_BINDER_DIR"};
    if (const char* run = getenv("XDG_RUNTIME_DIR"); run && *run) {
        return {std::string(run) + "/pelk-binder", "$XDG_RUNTIME_DIR/pelk-binder"};
    }
    // The user id keeps users apart in the common /tmp: uid 1000 gets /tmp/pelk-binder-1000.
    return {"/tmp/pelk-binder-" + std::to_string(geteuid()), "the default"};
}

// The choice sticks: once `dir` is filled, here or by ABinderHost_setServiceDir, the environment
// is not consulted for it again.
void chooseServiceDir(Settings& s) REQUIRES(s.mutex) {
    if (s.dir.empty()) std::tie(s.dir, s.dirSource) = defaultServiceDir();
}

// A directory that is there but must not be used.
Result refused(std::string why) { return Result::failure(STATUS_PERMISSION_DENIED, std::move(why)); }

// Keeps the permission, set-id and sticky bits and drops the file type, so a directory's 040755
// reads "0755".
std::string modeText(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

}  // namespace

std::string serviceDir() {
    Settings& s = settings();
    MutexLock lock(s.mutex);
    chooseServiceDir(s);
    return s.dir;
}

// The source is named only while `dir` is the current setting; for an older path, dirSource would
// describe another directory. Takes the mutex, so it must not be called with it held.
std::string describeServiceDir(const std::string& dir) {
    Settings& s = settings();
    MutexLock lock(s.mutex);
    chooseServiceDir(s);
    if (dir != s.dir) return "the service directory " + dir;
    return "the service directory " + dir + " (" + s.dirSource + ")";
}

bool serviceDirShared() {
    Settings& s = settings();
    MutexLock lock(s.mutex);
    return s.shared;
}

uint32_t maxTransactionSize() { return settings().maxTransaction.load(std::memory_order_relaxed); }

uint32_t stallTimeoutMs() { return settings().stallTimeoutMs; }

uint32_t sharedMemoryMinBytes() { return settings().sharedMemoryMin.load(std::memory_order_relaxed); }

uint32_t replyPollUs() { return settings().replyPollUs; }

// The first failed test decides the answer. The shared flag is read once, so the owner and mode
// tests agree on it even if another thread changes it meanwhile.
Result checkServiceDir(const std::string& dir, DirUse use) {
    const bool shared = serviceDirShared();
    struct stat st;
    // lstat looks at the name itself; stat would follow a link, and the test for one below could
    // never match.
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT && use == DirUse::kLookUp) return {};
        // Saved first, because building the message locks and allocates, which may overwrite
        // errno.
        const int error = errno;
        return Result::failure(statusOfErrno(error), describeServiceDir(dir) + " cannot be read: " + strerror(error));
    }
    if (S_ISLNK(st.st_mode)) return refused(describeServiceDir(dir) + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) {
        return Result::failure(STATUS_INVALID_OPERATION, describeServiceDir(dir) + " is not a directory");
    }
    const uid_t me = geteuid();
    // Whoever owns the directory decides what appears in it: only this user, unless
    // shared, where a client may use another user's directory.
    if (st.st_uid != me && (use == DirUse::kPublish || !shared)) {
        return refused(describeServiceDir(dir) + " belongs to uid " + std::to_string(st.st_uid) +
                       ", not to this user (uid " + std::to_string(me) + ")");
    }
    // Shared, it may be entered by others but never written by them.
    const mode_t closed = shared ? 022 : 077;
    // Mode 0755 passes when shared (0755 & 022 is 0) but is refused otherwise (0755 & 077 is 055).
    if ((st.st_mode & closed) != 0) {
        return refused(describeServiceDir(dir) + " is open to other users (mode " + modeText(st.st_mode) + ")");
    }
    return {};
}

Result prepareServiceDir(const std::string& dir) {
    // An existing entry is no error here, since the check below judges it, but it keeps its old
    // mode: a directory made 0755 while shared is refused once sharing is off. Only the last path
    // component is made, so a missing parent fails.
    if (mkdir(dir.c_str(), serviceDirShared() ? 0755 : 0700) != 0 && errno != EEXIST) {
        return Result::ofErrno("mkdir(" + dir + ")");
    }
    return checkServiceDir(dir, DirUse::kPublish);
}

// An environment error hides any directory problem. It is read without the lock because only the
// constructor writes it.
std::string settingsProblem() {
    const std::string& environment = settings().environmentError;
    if (!environment.empty()) return environment;
    return checkServiceDir(serviceDir(), DirUse::kLookUp).reason();
}

}  // namespace binder_host

// Copies the path without looking at it: STATUS_OK does not mean that the directory exists or
// would pass checkServiceDir.
binder_status_t ABinderHost_setServiceDir(const char* path) {
    if (path == nullptr || *path == '\0') return STATUS_BAD_VALUE;
    binder_host::Settings& s = binder_host::settings();
    {
        binder_host::MutexLock lock(s.mutex);
        s.dir = path;
        s.dirSource = "ABinderHost_setServiceDir";
    }
    // Called after the block has released the mutex, which is not recursive for a caller of
    // serviceDir().
    binder_host::serviceDirChanged();
    return STATUS_OK;
}

const char* ABinderHost_getServiceDir() {
    // One copy per thread keeps the result valid while another thread changes the
    // setting.
    thread_local std::string dir;
    // The returned pointer holds until this thread calls again or exits.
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
    // Clamped rather than refused, which also makes the cast to 32 bits lossless.
    if (bytes > binder_host::kLargestMaxTransaction) bytes = binder_host::kLargestMaxTransaction;
    binder_host::settings().maxTransaction.store(uint32_t(bytes), std::memory_order_relaxed);
}

size_t ABinderHost_getMaxTransactionSize() { return binder_host::maxTransactionSize(); }

void ABinderHost_setSharedMemoryMinSize(size_t bytes) {
    // Saturates, since a plain cast would turn 4 GiB + 1 into 1. Unlike the environment variable,
    // this setter accepts 0.
    const uint32_t stored = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
    binder_host::settings().sharedMemoryMin.store(stored, std::memory_order_relaxed);
}

size_t ABinderHost_getSharedMemoryMinSize() { return binder_host::sharedMemoryMinBytes(); }

// Null means no problem was found; otherwise the text lasts until this thread's next call.
const char* ABinderHost_checkSettings() {
    thread_local std::string problem;
    problem = binder_host::settingsProblem();
    return problem.empty() ? nullptr : problem.c_str();
}
