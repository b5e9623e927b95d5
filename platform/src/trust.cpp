/*
 * Each check turns a failed test into a Result whose reason is also the line printed; sayOnce
 * remembers that full text, so another name or uid is reported anew, while a repeat still fails
 * but silently.
 */
#include "trust.h"

#include <unistd.h>

#include <cstdio>
#include <set>

#include "settings.h"
#include "thread_safety.h"

namespace binder_host {
namespace {

// Says `refusal` on standard error unless this process already has.
void sayOnce(const std::string& refusal) {
    static Mutex mutex;
    // Never freed, so a thread still running at process exit does not find it destroyed.
    static std::set<std::string>* said PT_GUARDED_BY(mutex) = new std::set<std::string>;
    {
        MutexLock lock(mutex);
        if (!said->insert(refusal).second) return;
    }
    // Written after the lock is released, so slow output delays no other thread.
    fprintf(stderr, "binder: %s\n", refusal.c_str());
}

}  // namespace

Result serviceDirTrusted(const std::string& dir) {
    Result checked = checkServiceDir(dir, DirUse::kLookUp);
    if (checked.ok()) return checked;
    Result refused = Result::failure(checked.status(), checked.reason() + "; no names are looked up there");
    sayOnce(refused.reason());
    return refused;
}

Result publisherTrusted(uid_t publisher, const std::string& name) {
    const uid_t me = geteuid();
    // The setting matters only when the uids differ, as with publisher 1001 and effective uid
    // 1000.
    if (publisher == me || serviceDirShared()) return {};
    Result refused = Result::failure(STATUS_PERMISSION_DENIED,
                                     "not talking to the publisher of " + name + ": it runs as uid " +
                                             std::to_string(publisher) + ", not as this user (uid " +
                                             std::to_string(me) + "); PELK_BINDER_DIR_SHARED=1 accepts other users");
    sayOnce(refused.reason());
    return refused;
}

}  // namespace binder_host
