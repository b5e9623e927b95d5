#include "trust.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "settings.h"

namespace binder_host {
namespace {

// Says `refusal` on standard error unless this process already has.
void sayOnce(const std::string& refusal) {
    static std::mutex mutex;
    static std::set<std::string>* said = new std::set<std::string>;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!said->insert(refusal).second) return;
    }
    fprintf(stderr, "binder: %s\n", refusal.c_str());
}

}  // namespace

bool serviceDirTrusted(const std::string& dir) {
    std::string problem = checkServiceDir(dir, DirUse::kLookUp);
    if (problem.empty()) return true;
    sayOnce(problem + "; no names are looked up there");
    return false;
}

bool publisherTrusted(uid_t publisher, const std::string& name) {
    const uid_t me = geteuid();
    if (publisher == me || serviceDirShared()) return true;
    sayOnce("not talking to the publisher of " + name + ": it runs as uid " +
            std::to_string(publisher) + ", not as this user (uid " + std::to_string(me) +
            "); PELK_BINDER_DIR_SHARED=1 accepts other users");
    return false;
}

}  // namespace binder_host
