// The object framework: ndk::SharedRefBase, the self-owning base of every object;
// ndk::ICInterface, the base of every interface, with the binder user data and class
// callbacks that tie a local binder to its object; ndk::BnCInterface, the base of
// local objects; ndk::BpCInterface, the base of proxies.
//
// Ownership runs one way: a local binder owns its object through its user data, and
// the object keeps only a weak reference to its binder.
#pragma once

#include <binder/binder_auto_utils.h>
#include <binder/binder_ibinder.h>
#include <binder/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace ndk {

// The class-level allocation is malloc and free by design. Once GCC inlines one of
// the pair it sees malloc meet the class's delete (or new meet free) and reports a
// mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Base of every object of the framework. An object is owned through one
// std::shared_ptr control block, made at its first ref(), and keeps a weak pointer to
// itself so that a new owner can be made from the bare object at any time.
//
// Objects are made with create(), which makes the first owner before anybody else
// sees the object; their memory comes from malloc and goes back to free. Destroying an
// object that was never owned, or one that still has an owner, ends the process.
// ref() may be called from any thread.
class SharedRefBase {
  public:
    SharedRefBase() {}
    virtual ~SharedRefBase() {
        std::call_once(selfOnce,
                       [] { internal::fatal("SharedRefBase: no ref created during lifetime"); });
        if (ref() != nullptr) {
            internal::fatal(
                    "SharedRefBase: destructed but still able to lock weak_ptr. Is this object "
                    "double-owned?");
        }
        selfRef.reset();
    }

    // A new owner of this object on its one control block; the first call of the
    // object's life makes that block. Empty once every owner is gone.
    std::shared_ptr<SharedRefBase> ref() {
        std::shared_ptr<SharedRefBase> owner = selfRef.lock();
        std::call_once(selfOnce, [&] {
            owner.reset(this);
            selfRef = owner;
        });
        return owner;
    }

    // Makes a T (derived from SharedRefBase) from `args` and returns its first owner.
    // Never returns an empty pointer: running out of memory ends the process.
    template <class T, class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        T* object = new T(std::forward<Args>(args)...);
        return std::static_pointer_cast<T>(object->ref());
    }

    // Releases memory taken by create(); reached through the virtual destructor.
    static void operator delete(void* memory) { std::free(memory); }

  private:
    // Only create() allocates, so every object on the heap starts owned.
    static void* operator new(std::size_t size) {
        void* memory = std::malloc(size);
        if (memory == nullptr) {
            internal::fatal("SharedRefBase: out of memory making an object");
        }
        return memory;
    }

    std::once_flag selfOnce;
    std::weak_ptr<SharedRefBase> selfRef;
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Base of every interface: the operations every interface object has, and the glue
// between binders of a class made by defineBinderClass and their objects.
//
// The operations may be called from any thread; implementations of dump and
// handleShellCommand may run on several binder threads at once.
class ICInterface : public SharedRefBase {
  public:
    ICInterface() {}
    ~ICInterface() override {}

    // The binder that stands for this object: a new strong reference, or an empty
    // holder when the object has none.
    virtual SpAIBinder asBinder() = 0;
    // Whether asBinder() lives in another process.
    virtual bool isRemote() = 0;

    // Writes a dump to `fd`. This default writes nothing and returns STATUS_OK.
    [[nodiscard]] virtual binder_status_t dump(int /*fd*/, const char** /*args*/,
                                               uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    // Runs a shell command. This default does nothing and returns STATUS_OK.
    [[nodiscard]] virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/,
                                                             int /*err*/, const char** /*argv*/,
                                                             uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // The object attached to a local binder of a class made by defineBinderClass; empty
    // for null, for a binder without user data, and when the object had no owner left
    // when the binder was made. Only for binders of such classes: the user data is read
    // as an ICInterfaceData.
    static std::shared_ptr<ICInterface> getAttachedInterface(AIBinder* binder);

    // Defines a binder class whose binders carry an interface object, with the
    // ICInterfaceData callbacks and the name table (entry i names code
    // FIRST_CALL_TRANSACTION + i; it must outlive the class). Null when the platform
    // refuses the class; nothing is registered then.
    [[nodiscard]] static AIBinder_Class* defineBinderClass(const char* interfaceDescriptor,
                                                           AIBinder_Class_onTransact onTransact,
                                                           const char** codeToFunction,
                                                           size_t functionCount);

    // The user data of a local binder: an owner of the object it stands for, so that
    // the object lives at least as long as the binder. The platform runs the callbacks
    // on its binder threads, several at once.
    class ICInterfaceData {
      public:
        // Empty when the object had no owner left when the binder was made.
        std::shared_ptr<ICInterface> iface;

        // `args` is the object's ICInterface part, given to AIBinder_new. Runs inside
        // AIBinder_new, so it must not call back into the object's asBinder().
        static void* onCreate(void* args);
        // Releases the binder's owner of the object; null does nothing.
        static void onDestroy(void* userData);
        // STATUS_DEAD_OBJECT without an attached object; otherwise the object's answer,
        // with the object kept alive for the whole call.
        [[nodiscard]] static binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                                    uint32_t numArgs);
        [[nodiscard]] static binder_status_t handleShellCommand(AIBinder* binder, int in,
                                                                int out, int err,
                                                                const char** argv,
                                                                uint32_t argc);

      private:
        // STATUS_DEAD_OBJECT when `binder` has no attached object; otherwise `call`'s
        // answer for it, with an owner of the object held until `call` returns.
        template <typename Call>
        static binder_status_t callAttached(AIBinder* binder, Call&& call);
    };
};

// Base of local objects (server stubs) of interface INTERFACE. Hands out the object's
// binder, making a new one through createBinder() when there is none alive; the
// object has at most one live binder at a time.
//
// asBinder() may be called from any thread; concurrent callers are serialised and get
// the same binder.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() {}
    ~BnCInterface() override {}

    SpAIBinder asBinder() override final;
    bool isRemote() override final { return false; }

  protected:
    // Makes a new local binder for this object (AIBinder_new with the object's
    // ICInterface part as the argument). Called only by asBinder(), with its lock held:
    // it must not call asBinder() of the same object.
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex binderMutex;
    // The binder last made for this object; guarded by binderMutex.
    WeakBinderHolder weakBinder;
};

// Base of proxies of interface INTERFACE: holds a strong reference to the binder of
// another object from construction to destruction.
//
// Any number of threads may use a live proxy; `binder` never changes.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    // Takes one more strong reference to `remote`.
    explicit BpCInterface(const SpAIBinder& remote) : binder(remote) {}
    ~BpCInterface() override {}

    SpAIBinder asBinder() override final { return binder; }
    bool isRemote() override final { return AIBinder_isRemote(binder.get()); }
    // The dump of the object behind the binder, as AIBinder_dump reports it.
    [[nodiscard]] binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;

  protected:
    // The binder every transaction of the proxy goes to.
    const SpAIBinder binder;
};

inline std::shared_ptr<ICInterface> ICInterface::getAttachedInterface(AIBinder* binder) {
    if (binder == nullptr) {
        return nullptr;
    }
    auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
    if (data == nullptr) {
        return nullptr;
    }
    return data->iface;
}

inline AIBinder_Class* ICInterface::defineBinderClass(const char* interfaceDescriptor,
                                                      AIBinder_Class_onTransact onTransact,
                                                      const char** codeToFunction,
                                                      size_t functionCount) {
    AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                                  ICInterfaceData::onDestroy, onTransact);
    if (clazz == nullptr) {
        return nullptr;
    }
    AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
    AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, codeToFunction, functionCount);
    return clazz;
}

inline void* ICInterface::ICInterfaceData::onCreate(void* args) {
    auto* object = static_cast<ICInterface*>(args);
    std::shared_ptr<ICInterface> owner = std::static_pointer_cast<ICInterface>(object->ref());
    auto* data = new (std::nothrow) ICInterfaceData{std::move(owner)};
    if (data == nullptr) {
        internal::fatal("ICInterfaceData: out of memory making a binder's user data");
    }
    return data;
}

inline void ICInterface::ICInterfaceData::onDestroy(void* userData) {
    if (userData == nullptr) {
        return;
    }
    delete static_cast<ICInterfaceData*>(userData);
}

template <typename Call>
binder_status_t ICInterface::ICInterfaceData::callAttached(AIBinder* binder, Call&& call) {
    if (binder == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    std::shared_ptr<ICInterface> object = getAttachedInterface(binder);
    if (object == nullptr) {
        return STATUS_DEAD_OBJECT;
    }
    return call(*object);
}

inline binder_status_t ICInterface::ICInterfaceData::onDump(AIBinder* binder, int fd,
                                                            const char** args,
                                                            uint32_t numArgs) {
    return callAttached(binder,
                        [&](ICInterface& object) { return object.dump(fd, args, numArgs); });
}

inline binder_status_t ICInterface::ICInterfaceData::handleShellCommand(AIBinder* binder,
                                                                        int in, int out,
                                                                        int err,
                                                                        const char** argv,
                                                                        uint32_t argc) {
    return callAttached(binder, [&](ICInterface& object) {
        return object.handleShellCommand(in, out, err, argv, argc);
    });
}

template <typename INTERFACE>
SpAIBinder BnCInterface<INTERFACE>::asBinder() {
    std::lock_guard<std::mutex> lock(binderMutex);
    SpAIBinder result;
    if (weakBinder.get() != nullptr) {
        result.reset(AIBinder_Weak_promote(weakBinder.get()));
        if (result.get() != nullptr) {
            return result;
        }
    }
    // No binder yet, or the last one is gone.
    result = createBinder();
    // The new weak reference is made before the old one is deleted.
    weakBinder.reset(AIBinder_Weak_new(result.get()));
    return result;
}

template <typename INTERFACE>
binder_status_t BpCInterface<INTERFACE>::dump(int fd, const char** args, uint32_t numArgs) {
    SpAIBinder held = binder;
    return AIBinder_dump(held.get(), fd, args, numArgs);
}

}  // namespace ndk
