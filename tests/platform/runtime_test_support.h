// A small world for the host runtime's tests: owners that release the runtime's C
// handles, a binder class whose callbacks report to a probe, allocators that record
// what the runtime asks of them, and a snapshot of the debug counters.
#pragma once

#include <binder/binder_ibinder.h>
#include <binder/binder_parcel.h>
#include <binder/binder_status.h>
#include <binder_host/binder_host.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace binder_host_test {

struct BinderReleaser {
    void operator()(AIBinder* binder) const { AIBinder_decStrong(binder); }
};
struct ParcelDeleter {
    void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
};
struct StatusDeleter {
    void operator()(AStatus* status) const { AStatus_delete(status); }
};
struct WeakDeleter {
    void operator()(AIBinder_Weak* weak) const { AIBinder_Weak_delete(weak); }
};
struct DescriptionDeleter {
    void operator()(const char* text) const { AStatus_deleteDescription(text); }
};
using OwnedBinder = std::unique_ptr<AIBinder, BinderReleaser>;
using OwnedParcel = std::unique_ptr<AParcel, ParcelDeleter>;
using OwnedStatus = std::unique_ptr<AStatus, StatusDeleter>;
using OwnedWeak = std::unique_ptr<AIBinder_Weak, WeakDeleter>;
using OwnedDescription = std::unique_ptr<const char, DescriptionDeleter>;

inline OwnedParcel newParcel() { return OwnedParcel(AParcel_create()); }

inline std::string describe(const AStatus* status) {
    OwnedDescription text(AStatus_getDescription(status));
    return text ? text.get() : "(no description)";
}

// What the binders of a probe class report and how they answer. Owned by the test and
// outliving its binders; the counters may be touched from any thread, the answers are
// set before the binder is used.
struct Probe {
    using Answer = std::function<binder_status_t(AIBinder*, transaction_code_t, const AParcel*,
                                                 AParcel*)>;
    std::atomic<int> destroys{0};
    std::atomic<int> transactions{0};
    std::atomic<int> hookCalls{0};
    // How transactions are answered; none: STATUS_OK with an empty reply.
    Answer answer;
    // What the dump and shell-command hooks return.
    binder_status_t hookStatus = STATUS_OK;
};

inline void* probeCreate(void* args) { return args; }
inline void probeDestroy(void* userData) { static_cast<Probe*>(userData)->destroys.fetch_add(1); }
inline binder_status_t probeTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                     AParcel* out) {
    auto* probe = static_cast<Probe*>(AIBinder_getUserData(binder));
    probe->transactions.fetch_add(1);
    return probe->answer ? probe->answer(binder, code, in, out) : STATUS_OK;
}

inline constexpr const char* kProbeDescriptor = "pelk.test.IProbe";

// A new class whose binders take a Probe* as AIBinder_new's argument and report to it.
// Classes live as long as the process; the list keeps them reachable for leak checks.
inline AIBinder_Class* defineProbeClass(const char* descriptor) {
    static std::vector<AIBinder_Class*>* classes = new std::vector<AIBinder_Class*>;
    AIBinder_Class* clazz =
            AIBinder_Class_define(descriptor, probeCreate, probeDestroy, probeTransact);
    if (clazz) classes->push_back(clazz);
    return clazz;
}

// The probe class of kProbeDescriptor, defined once per test program.
inline AIBinder_Class* probeClass() {
    static AIBinder_Class* clazz = defineProbeClass(kProbeDescriptor);
    return clazz;
}

inline OwnedBinder newProbeBinder(Probe& probe, const AIBinder_Class* clazz = probeClass()) {
    return OwnedBinder(AIBinder_new(clazz, &probe));
}

// The destination of a byte-array read: records every length the runtime asks for.
struct ByteArraySink {
    std::vector<int32_t> requested;
    bool refuse = false;
    bool isNull = false;
    std::vector<int8_t> bytes;
};

inline bool byteArraySinkAllocator(void* data, int32_t length, int8_t** buffer) {
    auto* sink = static_cast<ByteArraySink*>(data);
    sink->requested.push_back(length);
    if (sink->refuse) return false;
    sink->isNull = length < 0;
    sink->bytes.assign(length > 0 ? size_t(length) : 0, int8_t(0x5a));
    *buffer = sink->bytes.data();
    return true;
}

// The destination of a string read: records every length the runtime asks for.
struct StringSink {
    std::vector<int32_t> requested;
    bool refuse = false;
    bool isNull = false;
    std::vector<char> chars;  // what the runtime wrote, terminator included
    std::string text() const { return chars.empty() ? "" : std::string(chars.data(), chars.size() - 1); }
};

inline bool stringSinkAllocator(void* data, int32_t length, char** buffer) {
    auto* sink = static_cast<StringSink*>(data);
    sink->requested.push_back(length);
    if (sink->refuse) return false;
    sink->isNull = length < 0;
    sink->chars.assign(length > 0 ? size_t(length) : 0, 'Z');
    *buffer = sink->chars.data();
    return true;
}

// Appends `bytes` as whole 32-bit words (the last one zero-padded), for requests and
// parcels whose encoding a test writes by hand.
inline void appendRawBytes(AParcel* parcel, std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += 4) {
        char word[4] = {0, 0, 0, 0};
        memcpy(word, bytes.data() + at, std::min<size_t>(4, bytes.size() - at));
        int32_t value;
        memcpy(&value, word, 4);
        AParcel_writeInt32(parcel, value);
    }
}

inline void appendWords(AParcel* parcel, std::initializer_list<int32_t> words) {
    for (int32_t w : words) AParcel_writeInt32(parcel, w);
}

// The runtime's live-object counters at one moment.
struct LiveCounts {
    int64_t localBinders = ABinderHost_debugLiveLocalBinders();
    int64_t proxies = ABinderHost_debugLiveProxies();
    int64_t parcels = ABinderHost_debugLiveParcels();
    int64_t statuses = ABinderHost_debugLiveStatuses();
    int64_t weakRefs = ABinderHost_debugLiveWeakRefs();
    bool operator==(const LiveCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LiveCounts& c) {
    return os << "{localBinders " << c.localBinders << ", proxies " << c.proxies << ", parcels "
              << c.parcels << ", statuses " << c.statuses << ", weakRefs " << c.weakRefs << "}";
}

}  // namespace binder_host_test
