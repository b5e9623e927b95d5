/*
 * Asks other processes for a snapshot over Unix sockets in a directory and turns the text that
 * comes back into plain values. introspectedPids finds the pids from file names, snapshotOf sends
 * the question through askProcess and collects the reply, and parseSnapshot cuts it into lines
 * that parseRecord splits into fields. Order in the text matters: a call record belongs to the
 * thread record before it. No state is kept between calls, and failed I/O comes back as -1, an
 * empty list or nullopt.
 */
#include "debug_view.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace transportctl {
namespace {

constexpr std::string_view kPrefix = ".introspect.";
// How long a process may take to answer a snapshot.
constexpr int kAnswerMs = 2000;

// Turns %XX into the byte with that hex value, so "a%09b" becomes a, tab, b. A '%' without two
// characters after it is copied as it stands.
std::string unescaped(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += char(strtol(std::string(value.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace

std::string Record::text(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Gives 0 for a missing key, for text with something after the digits, such as "12ms", and for a
// value outside long long, so callers cannot tell these from a real 0.
int64_t Record::number(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) return 0;
    errno = 0;
    char* end;
    long long v = strtoll(it->second.c_str(), &end, 10);
    return errno || *end ? 0 : int64_t(v);
}

Record parseRecord(std::string_view line) {
    Record r;
    size_t tab = line.find('\t');
    r.kind = std::string(line.substr(0, tab));
    while (tab != std::string_view::npos) {
        size_t next = line.find('\t', tab + 1);
        std::string_view field = line.substr(tab + 1, next == std::string_view::npos ? next : next - tab - 1);
        size_t eq = field.find('=');
        if (eq == std::string_view::npos) return Record{};
        // The split is at the first '=', so a value may hold more of them. Unescaping comes after
        // the splitting, so an escaped tab stays inside its value. A repeated key keeps the last
        // value.
        r.fields[std::string(field.substr(0, eq))] = unescaped(field.substr(eq + 1));
        tab = next;
    }
    return r;
}

int ProcessView::poolThreads() const {
    int n = 0;
    for (const ThreadView& t : threads) n += t.pool;
    return n;
}

int ProcessView::poolBusy() const {
    int n = 0;
    for (const ThreadView& t : threads) n += t.pool && t.busy();
    return n;
}

// The pointer goes into threads, so it holds only while that vector is unchanged.
const ThreadView* ProcessView::threadByToken(uint64_t token) const {
    for (const ThreadView& t : threads) {
        if (t.token == token) return &t;
    }
    return nullptr;
}

std::optional<ProcessView> parseSnapshot(std::string_view text) {
    ProcessView p;
    bool ended = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // A last line without its line end is dropped, since it may be cut short.
        if (end == std::string_view::npos) break;
        Record r = parseRecord(text.substr(0, end));
        text.remove_prefix(end + 1);
        if (r.kind == "process") {
            p.pid = int(r.number("pid"));
            p.uid = int(r.number("uid"));
            p.program = r.text("program");
            p.now = r.number("now");
        } else if (r.kind == "session") {
            p.sessions.emplace_back(int(r.number("peer")), int(r.number("uid")));
        } else if (r.kind == "name") {
            if (r.text("role") == "published") {
                p.published.push_back(r.text("name"));
            } else {
                p.reached.emplace_back(r.text("name"), int(r.number("peer")));
            }
        } else if (r.kind == "pool") {
            p.poolStarted = r.number("started") != 0;
            p.poolMax = int(r.number("max"));
            p.poolSpawned = int(r.number("spawned"));
        } else if (r.kind == "thread") {
            ThreadView t;
            t.tid = uint32_t(r.number("tid"));
            // Read as unsigned: number() would turn a token above the int64_t maximum into 0.
            t.token = strtoull(r.text("token").c_str(), nullptr, 10);
            t.pool = r.number("pool") != 0;
            p.threads.push_back(t);
        } else if ((r.kind == "serving" || r.kind == "waiting") && !p.threads.empty()) {
            FrameView f;
            f.serving = r.kind == "serving";
            f.peer = int(r.number("peer"));
            f.descriptor = r.text("descriptor");
            f.method = r.text("method").empty() ? r.text("code") : r.text("method");
            f.since = r.number("since");
            f.chain = r.text("chain");
            const std::string link = r.text("link");
            size_t colon = link.find(':');
            // "412:7" gives linkPid 412 and linkToken 7; without a colon both stay 0.
            if (colon != std::string::npos) {
                f.linkPid = std::atoi(link.substr(0, colon).c_str());
                f.linkToken = strtoull(link.substr(colon + 1).c_str(), nullptr, 10);
            }
            f.depth = int(r.number("depth"));
            p.threads.back().frames.push_back(f);
        } else if (r.kind == "objects") {
            p.objects.emplace_back(r.text("descriptor"), r.number("local"), r.number("proxies"));
        } else if (r.kind == "end") {
            ended = true;
            break;
        }
    }
    // Without the end record the text may be incomplete, and pid 0 means that no usable process
    // record came. Neither yields a partial view.
    if (!ended || p.pid == 0) return std::nullopt;
    return p;
}

std::string shortMethod(const std::string& descriptor, const std::string& method) {
    size_t dot = descriptor.rfind('.');
    return (dot == std::string::npos ? descriptor : descriptor.substr(dot + 1)) + "." + method;
}

std::string introspectionPath(const std::string& dir, int pid) {
    return dir + "/" + std::string(kPrefix) + std::to_string(pid);
}

// Signal 0 delivers nothing and only tests whether the pid exists. ESRCH alone counts as dead,
// because EPERM means a live process that may not be signalled. The calling process leaves itself
// out of the list.
std::vector<int> introspectedPids(const std::string& dir) {
    std::vector<int> pids;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return pids;
    while (dirent* entry = readdir(d)) {
        std::string_view file = entry->d_name;
        if (file.substr(0, kPrefix.size()) != kPrefix) continue;
        const std::string digits(file.substr(kPrefix.size()));
        char* end;
        long pid = strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end || pid <= 0) continue;
        // A process that died without its exit handlers left its file.
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            unlink(introspectionPath(dir, int(pid)).c_str());
            continue;
        }
        if (pid != getpid()) pids.push_back(int(pid));
    }
    closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

int askProcess(const std::string& dir, int pid, std::string_view question) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = introspectionPath(dir, pid);
    // The path must leave room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // MSG_NOSIGNAL makes a peer that has gone away yield -1 instead of a SIGPIPE. A short send
    // counts as failure too. On success the caller owns the descriptor and closes it.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, question.data(), question.size(), MSG_NOSIGNAL) != ssize_t(question.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

std::optional<ProcessView> snapshotOf(const std::string& dir, int pid) {
    int fd = askProcess(dir, pid, "snapshot\n");
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each wait for more data. A timeout, an error and the end of the
        // stream all leave the loop alike; parseSnapshot then tells by the end record whether the
        // text is whole.
        if (poll(&p, 1, kAnswerMs) <= 0) break;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return parseSnapshot(text);
}

}  // namespace transportctl
