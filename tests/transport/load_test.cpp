// Loading and unloading the bindings: the four initialisers in their order, the binder
// classes they define, the exit list run in reverse at unload, and a library that is
// really gone afterwards. This executable does not link the bindings: it loads them
// through a probe module (unload_probe.cpp), and sees the loading through the
// interposers of load_interposers.cpp.
#include <binder/binder_ibinder.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_events.h"

namespace {

// Loaded objects are also known by the name their dependents ask for.
constexpr const char* kLibraryName = TRANSPORT_LIBRARY_NAME;
constexpr const char* kProbePath = UNLOAD_PROBE_PATH;
constexpr const char* kHashText = "e2a7f05c19d43b68a0c5e7d40f9b3046b9d1a5e9";

// The statics that loading builds or arranges to release, by their symbols.
struct Static {
    const char* name;
    const char* symbol;
};
const Static kStatics[] = {
        {"IInvokeCmdCB::hash", "_ZN4aidl6vendor4pelk8hardware9transport12IInvokeCmdCB4hashB5cxx11E"},
        {"IInvokeCmdCB::default_impl",
         "_ZN4aidl6vendor4pelk8hardware9transport12IInvokeCmdCB12default_implE"},
        {"ITransport::hash", "_ZN4aidl6vendor4pelk8hardware9transport10ITransport4hashB5cxx11E"},
        {"ITransport::default_impl",
         "_ZN4aidl6vendor4pelk8hardware9transport10ITransport12default_implE"},
};

// The bindings loaded through the probe, with the addresses of their statics. Used by
// the test's thread alone.
class LoadedBindings {
  public:
    LoadedBindings() {
        load_events::clear();
        load_events::startRecordingExitEntries();
        probe_ = dlopen(kProbePath, RTLD_NOW | RTLD_LOCAL);
        load_events::stopRecordingExitEntries();
        if (probe_ == nullptr) {
            ADD_FAILURE() << "dlopen(" << kProbePath << "): " << dlerror();
            return;
        }
        for (const Static& s : kStatics) {
            void* address = dlsym(probe_, s.symbol);
            EXPECT_NE(address, nullptr) << s.name << " is not exported";
            addresses_.push_back(address);
        }
    }
    ~LoadedBindings() { unload(); }

    bool loaded() const { return probe_ != nullptr; }
    void* probe() const { return probe_; }
    const std::string* hash(size_t index) const {
        return static_cast<const std::string*>(addresses_.at(index));
    }

    // What an object address stands for: the name of one of the statics, or empty.
    std::string nameOf(const void* object) const {
        for (size_t i = 0; i < addresses_.size(); ++i) {
            if (addresses_[i] == object) return kStatics[i].name;
        }
        return "";
    }

    void unload() {
        if (probe_ != nullptr) {
            EXPECT_EQ(dlclose(probe_), 0) << dlerror();
            probe_ = nullptr;
        }
    }

  private:
    void* probe_ = nullptr;
    std::vector<void*> addresses_;
};

// The events that concern the bindings, as readable lines.
std::vector<std::string> story(const LoadedBindings& bindings) {
    std::vector<std::string> lines;
    size_t count = 0;
    const load_events::Event* events = load_events::events(&count);
    for (size_t i = 0; i < count; ++i) {
        const load_events::Event& event = events[i];
        switch (event.kind) {
            case load_events::Kind::kClassDefined:
                lines.push_back(std::string("define ") + event.text);
                break;
            case load_events::Kind::kExitEntryAdded:
            case load_events::Kind::kExitEntryRun:
                if (std::string name = bindings.nameOf(event.object); !name.empty()) {
                    lines.push_back((event.kind == load_events::Kind::kExitEntryAdded
                                             ? "exit list gets "
                                             : "exit list runs ") +
                                    name);
                }
                break;
            case load_events::Kind::kNote:
                lines.push_back(event.text);
                break;
        }
    }
    return lines;
}

AIBinder_Class* classDefinedFor(const char* descriptor) {
    size_t count = 0;
    const load_events::Event* events = load_events::events(&count);
    for (size_t i = 0; i < count; ++i) {
        if (events[i].kind == load_events::Kind::kClassDefined &&
            std::string(events[i].text) == descriptor) {
            return events[i].clazz;
        }
    }
    return nullptr;
}

TEST(LoadTest, FourInitialisersRunInOrder) {
    LoadedBindings bindings;
    ASSERT_TRUE(bindings.loaded());
    // Each hash goes on the exit list right after it is built.
    const std::vector<std::string> expected = {
            "exit list gets IInvokeCmdCB::hash",
            "define vendor.pelk.hardware.transport.IInvokeCmdCB",
            "exit list gets IInvokeCmdCB::default_impl",
            "exit list gets ITransport::hash",
            "define vendor.pelk.hardware.transport.ITransport",
            "exit list gets ITransport::default_impl",
    };
    EXPECT_EQ(story(bindings), expected);
    for (size_t index : {0u, 2u}) {
        SCOPED_TRACE(kStatics[index].name);
        EXPECT_EQ(*bindings.hash(index), kHashText);
    }
    // The probe defines ITransport::hash as well; one copy serves both, built once and
    // put on one exit list once (the story above holds no second entry).
    using ProbeHash = const std::string* (*)();
    auto probeHash = reinterpret_cast<ProbeHash>(dlsym(bindings.probe(), "transportProbeHash"));
    ASSERT_NE(probeHash, nullptr);
    EXPECT_EQ(probeHash(), bindings.hash(2));
}

TEST(LoadTest, ClassesCarryTheirDescriptorAndNameOnlyTheMethod) {
    LoadedBindings bindings;
    ASSERT_TRUE(bindings.loaded());
    struct Case {
        const char* descriptor;
        const char* method;
    };
    const Case cases[] = {
            {"vendor.pelk.hardware.transport.ITransport", "invokeCmd"},
            {"vendor.pelk.hardware.transport.IInvokeCmdCB", "onValues"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        AIBinder_Class* clazz = classDefinedFor(c.descriptor);
        ASSERT_NE(clazz, nullptr);
        EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), c.descriptor);
        EXPECT_STREQ(AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION), c.method);
        for (transaction_code_t meta : {0x00FFFFFFu, 0x00FFFFFEu, 2u}) {
            EXPECT_EQ(AIBinder_Class_getFunctionName(clazz, meta), nullptr) << meta;
        }
    }
}

void noteDestroyed(const char* which) {
    load_events::note((std::string(which) + " destroyed").c_str());
}

TEST(LoadTest, UnloadingRunsTheExitListInReverseAndLeavesNothingBehind) {
    LoadedBindings bindings;
    ASSERT_TRUE(bindings.loaded());
    using Install = bool (*)(void (*)(const char*));
    auto install = reinterpret_cast<Install>(dlsym(bindings.probe(), "transportProbeInstallDefaults"));
    ASSERT_NE(install, nullptr);
    ASSERT_TRUE(install(noteDestroyed));
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the bindings are not loaded";
    dlclose(library);

    load_events::clear();
    bindings.unload();
    const std::vector<std::string> expected = {
            "exit list runs ITransport::default_impl",
            "ITransport default destroyed",
            "exit list runs ITransport::hash",
            "exit list runs IInvokeCmdCB::default_impl",
            "IInvokeCmdCB default destroyed",
            "exit list runs IInvokeCmdCB::hash",
    };
    EXPECT_EQ(story(bindings), expected);
    EXPECT_EQ(dlopen(kLibraryName, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the bindings stayed loaded";
    EXPECT_EQ(dlopen(kProbePath, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the probe stayed loaded";
}

}  // namespace
