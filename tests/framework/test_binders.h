// Small binders and interface objects for the framework's tests.
#pragma once

#include <binder/binder_ibinder.h>
#include <binder/binder_interface_utils.h>

#include <atomic>
#include <functional>

// A local binder of a plain class whose destroy callback runs `*onDestroy` (none when
// null). The function must outlive the binder. The binder has no user data of the
// ICInterfaceData kind: getUserData gives `onDestroy` itself.
AIBinder* newBinderRunningOnDestroy(std::function<void()>* onDestroy);
// A local binder of a plain class, without user data.
inline AIBinder* newPlainBinder() { return newBinderRunningOnDestroy(nullptr); }

// An interface with one operation of its own.
class IProbe : public ndk::ICInterface {
  public:
    virtual int32_t value() = 0;
};

// The binder class of IProbe, defined with defineBinderClass on first use.
const AIBinder_Class* probeClass();

// A local IProbe that counts its createBinder calls and its destruction. Safe to use
// from any thread.
class Probe : public ndk::BnCInterface<IProbe> {
  public:
    explicit Probe(std::atomic<int>* destructions = nullptr) : destructions_(destructions) {}
    ~Probe() override;

    int32_t value() override { return 42; }

    std::atomic<int> createBinderCalls{0};
    // When set, createBinder makes no binder.
    std::atomic<bool> createsNoBinder{false};

  protected:
    ndk::SpAIBinder createBinder() override;

  private:
    std::atomic<int>* const destructions_;
};

// A proxy of IProbe; its own operation is not used.
class BpProbe : public ndk::BpCInterface<IProbe> {
  public:
    using BpCInterface::BpCInterface;
    int32_t value() override { return -1; }
};
