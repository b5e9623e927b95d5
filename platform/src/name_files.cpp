// Names as files in the service directory: their encoding, looking a name up (waiting
// for it to appear) and listing the names with a live publisher.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "names.h"
#include "runtime.h"
#include "settings.h"
#include "trust.h"

namespace binder_host {
namespace {

// The whole lock file, as an open-file-description lock of `type`.
struct flock wholeFile(short type) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

}  // namespace

bool holdNameLock(int lockFd) {
    struct flock range = wholeFile(F_WRLCK);
    return fcntl(lockFd, F_OFD_SETLK, &range) == 0;
}

bool hasLivePublisher(const std::string& socketPath) {
    UniqueFd lock(open((socketPath + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!lock.valid()) return false;
    // Only asks: taking the lock, even for a moment, would make a publisher starting at
    // that moment fail as if the name were alive.
    struct flock range = wholeFile(F_RDLCK);
    return fcntl(lock.get(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

bool isValidServiceName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    size_t length = strlen(name);
    if (length > 255) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string socketFileName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (unsigned char c : name) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') {
            file += char(c);
        } else {
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 15];
        }
    }
    // A leading dot would hide the file and allow "." and ".."; the runtime's own
    // temporary files start with one.
    if (!file.empty() && file[0] == '.') file.replace(0, 1, "%2E");
    return file;
}

std::string nameOfSocketFile(const std::string& file) {
    std::string name;
    for (size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        if (c != '%') {
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return "";
            name += c;
            continue;
        }
        if (i + 2 >= file.size()) return "";
        char hex[3] = {file[i + 1], file[i + 2], 0};
        char* end;
        long value = strtol(hex, &end, 16);
        if (*end) return "";
        name += char(value);
        i += 2;
    }
    return name;
}

Result waitForName(const char* name, int32_t timeoutMs, StrongRef* root) {
    if (!isValidServiceName(name)) return Result::failure(STATUS_BAD_VALUE, "not a valid service name");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string dir = serviceDir();
    // A directory that is not this user's will not become so by waiting.
    if (Result r = serviceDirTrusted(dir); !r.ok()) return r;
    // Made if missing, so that it can be watched: names appear by a rename into it, and
    // watching avoids polling.
    (void)prepareServiceDir(dir);
    UniqueFd notify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (notify.valid()) inotify_add_watch(notify.get(), dir.c_str(), IN_MOVED_TO | IN_CREATE);
    for (;;) {
        Result connected = Runtime::instance().names().connect(name, root);
        if (connected.ok()) return connected;
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return Result::failure(STATUS_TIMED_OUT, std::string(name) + " not published within " +
                                                                 std::to_string(timeoutMs) + " ms (" +
                                                                 connected.reason() + ")");
            }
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

int32_t listNames(void (*visit)(const char* name, void* cookie), void* cookie) {
    const std::string dir = serviceDir();
    // ABinderHost_checkSettings says what is wrong with it.
    if (!serviceDirTrusted(dir).ok()) return STATUS_BAD_VALUE;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return errno == ENOENT ? 0 : STATUS_NAME_NOT_FOUND;
    std::vector<std::string> names;
    while (dirent* entry = readdir(d)) {
        std::string file = entry->d_name;
        if (file.empty() || file[0] == '.' ||
            (file.size() > 5 && file.compare(file.size() - 5, 5, ".lock") == 0)) {
            continue;
        }
        std::string name = nameOfSocketFile(file);
        if (!name.empty() && hasLivePublisher(dir + "/" + file)) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    if (visit) {
        for (const std::string& name : names) visit(name.c_str(), cookie);
    }
    return int32_t(names.size());
}

}  // namespace binder_host
