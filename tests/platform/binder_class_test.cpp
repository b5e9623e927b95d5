// Binder classes: definition, descriptors, function names, and the dump and
// shell-command hooks as reached through a binder of the class.
#include <gtest/gtest.h>

#include <unistd.h>

#include <iterator>
#include <string>

#include "runtime_test_support.h"

namespace binder_host_test {
namespace {

// Each row leaves out exactly one argument, so a class that is returned points to the one check
// that failed.
TEST(BinderClassDefine, RefusesANullDescriptorOrCallback) {
    struct Case {
        const char* name;
        const char* descriptor;
        AIBinder_Class_onCreate onCreate;
        AIBinder_Class_onDestroy onDestroy;
        AIBinder_Class_onTransact onTransact;
    };
    const Case cases[] = {
            {"no descriptor", nullptr, probeCreate, probeDestroy, probeTransact},
            {"no create callback", kProbeDescriptor, nullptr, probeDestroy, probeTransact},
            {"no destroy callback", kProbeDescriptor, probeCreate, nullptr, probeTransact},
            {"no transaction callback", kProbeDescriptor, probeCreate, probeDestroy, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nullptr, AIBinder_Class_define(c.descriptor, c.onCreate, c.onDestroy, c.onTransact));
    }
    // The same descriptor is accepted when nothing is missing, so the refusals above are not due
    // to its text.
    EXPECT_NE(nullptr, defineProbeClass(kProbeDescriptor));
}

TEST(BinderClassDefine, KeepsItsOwnCopyOfTheDescriptor) {
    char descriptor[] = "pelk.test.ICopied";
    AIBinder_Class* clazz = defineProbeClass(descriptor);
    ASSERT_NE(nullptr, clazz);
    // The fill stops one short of the end, so the terminating NUL stays and the array is still a
    // valid string. A class that had kept only the pointer would now report seventeen x's.
    std::fill(std::begin(descriptor), std::end(descriptor) - 1, 'x');

    EXPECT_STREQ("pelk.test.ICopied", AIBinder_Class_getDescriptor(clazz));
    EXPECT_EQ(nullptr, AIBinder_Class_getDescriptor(nullptr));
}

TEST(BinderClassFunctionNames, EntryZeroNamesTheFirstCallCode) {
    // Static, so the table stays valid after the test returns, whether the class copies it or
    // keeps the pointer.
    static const char* names[] = {"invokeCmd", "getInterfaceVersion", "getInterfaceHash"};
    AIBinder_Class* clazz = defineProbeClass("pelk.test.INamed");
    EXPECT_EQ(nullptr, AIBinder_Class_getFunctionName(clazz, FIRST_CALL_TRANSACTION))
            << "a class without a table names nothing";

    AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, names, std::size(names));
    struct Case {
        transaction_code_t code;
        const char* name;
    };
    // The index is the code minus FIRST_CALL_TRANSACTION. With three names, FIRST_CALL_TRANSACTION
    // + 2 is index 2, the last one, and + 3 is already past the end. Code 0 lies below the range,
    // where an unsigned subtraction would wrap round.
    const Case cases[] = {
            {0, nullptr},
            {FIRST_CALL_TRANSACTION, "invokeCmd"},
            {FIRST_CALL_TRANSACTION + 1, "getInterfaceVersion"},
            {FIRST_CALL_TRANSACTION + 2, "getInterfaceHash"},
            {FIRST_CALL_TRANSACTION + 3, nullptr},
            {LAST_CALL_TRANSACTION, nullptr},
            {0xffffffffu, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // EXPECT_STREQ takes two null pointers as equal and null as different from any string, so
        // rows with and without a name share this check.
        EXPECT_STREQ(c.name, AIBinder_Class_getFunctionName(clazz, c.code));
    }
    EXPECT_EQ(nullptr, AIBinder_Class_getFunctionName(nullptr, FIRST_CALL_TRANSACTION));
}

// A pipe whose write end a hook writes to and whose read end the test drains.
class Pipe {
public:
    // A fatal assertion cannot be used in a constructor, so a failure is reported and the test
    // runs on.
    Pipe() { EXPECT_EQ(0, pipe(fds_)); }
    ~Pipe() {
        closeWriteEnd();
        close(fds_[0]);
    }
    // A copy would close the same descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    // May be called repeatedly: the -1 turns later calls, such as the destructor's after drain(),
    // into no-ops. Without it a second close could hit a descriptor that had since been given the
    // same number.
    void closeWriteEnd() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }
    // Everything written so far; closes the write end first.
    std::string drain() {
        // A read meets end of file only when no write end is open, so with ours open the loop in
        // readAll() would block forever.
        closeWriteEnd();
        return readAll(fds_[0]);
    }
    // Blocks until end of file or a read error and returns what came before it. Static, because
    // the shell hook has only a bare descriptor to read from.
    static std::string readAll(int fd) {
        std::string text;
        char chunk[256];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

// Nobody reads while a hook writes, so the text must fit in the pipe's buffer. A failed assertion
// leaves only this function; the caller goes on.
void writeText(int fd, const std::string& text) {
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
}

// A count of 0 gives an empty string and never touches `args`, which may then be null.
std::string joined(const char** args, uint32_t count) {
    std::string text;
    for (uint32_t i = 0; i < count; ++i) text += std::string(i ? " " : "") + args[i];
    return text;
}

binder_status_t dumpArguments(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    auto* probe = static_cast<Probe*>(AIBinder_getUserData(binder));
    probe->hookCalls.fetch_add(1);
    writeText(fd, "dump " + joined(args, numArgs));
    return probe->hookStatus;
}

// Echoes standard input to standard output after the arguments, and reports on
// standard error, so that the test sees each descriptor in its place.
binder_status_t echoShellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                                 uint32_t argc) {
    auto* probe = static_cast<Probe*>(AIBinder_getUserData(binder));
    probe->hookCalls.fetch_add(1);
    // Reading `in` to its end comes first, so the caller must have closed the write end or this
    // never returns.
    writeText(out, joined(argv, argc) + ": " + Pipe::readAll(in));
    writeText(err, "done");
    return probe->hookStatus;
}

// Built on the first call and shared by the tests that need hooks; both hooks are set before any
// binder of the class can exist.
AIBinder_Class* hookedClass() {
    static AIBinder_Class* clazz = [] {
        AIBinder_Class* c = defineProbeClass("pelk.test.IHooked");
        AIBinder_Class_setOnDump(c, dumpArguments);
        AIBinder_Class_setHandleShellCommand(c, echoShellCommand);
        return c;
    }();
    return clazz;
}

TEST(BinderClassHooks, DumpRunsTheClassHookWithTheDescriptorAndArguments) {
    // Failure codes are tried too: the hook's answer must come back unchanged, with its output
    // still delivered.
    for (binder_status_t answer : {STATUS_OK, STATUS_DEAD_OBJECT, STATUS_BAD_VALUE}) {
        SCOPED_TRACE("hook answers " + std::to_string(answer));
        Probe probe;
        probe.hookStatus = answer;
        OwnedBinder binder = newProbeBinder(probe, hookedClass());
        Pipe output;
        const char* args[] = {"--verbose", "all"};

        EXPECT_EQ(answer, AIBinder_dump(binder.get(), output.writeEnd(), args, 2));
        EXPECT_EQ("dump --verbose all", output.drain());
        EXPECT_EQ(1, probe.hookCalls.load());
        // The dump reaches the hook directly, not as a transaction to the class.
        EXPECT_EQ(0, probe.transactions.load());
    }
}

TEST(BinderClassHooks, DumpRefusesMissingArgumentsWithoutRunningTheHook) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe, hookedClass());
    Pipe output;

    // A null array is refused when the count promises an argument. The second call has a
    // consistent null and 0, so there only the missing binder can be the reason.
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_dump(binder.get(), output.writeEnd(), nullptr, 1));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, AIBinder_dump(nullptr, output.writeEnd(), nullptr, 0));
    EXPECT_EQ("", output.drain());
    EXPECT_EQ(0, probe.hookCalls.load());
}

TEST(BinderClassHooks, DumpOfAClassWithoutHookSucceedsAndWritesNothing) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe);
    Pipe output;

    // Null arguments are fine with a count of 0.
    EXPECT_EQ(STATUS_OK, AIBinder_dump(binder.get(), output.writeEnd(), nullptr, 0));
    EXPECT_EQ("", output.drain());
}

TEST(BinderClassHooks, ShellCommandReachesTheHookWithItsThreeDescriptors) {
    for (binder_status_t answer : {STATUS_OK, STATUS_PERMISSION_DENIED}) {
        SCOPED_TRACE("hook answers " + std::to_string(answer));
        Probe probe;
        probe.hookStatus = answer;
        OwnedBinder binder = newProbeBinder(probe, hookedClass());
        Pipe in, out, err;
        writeText(in.writeEnd(), "input");
        // The hook reads its input to the end, so the five bytes are written and the pipe closed
        // before the call; otherwise the command would wait forever.
        in.closeWriteEnd();
        const char* argv[] = {"stats", "--reset"};

        EXPECT_EQ(answer, ABinderHost_shellCommand(binder.get(), in.readEnd(), out.writeEnd(),
                                                   err.writeEnd(), argv, 2));
        // Input, output and error each have their own pipe, so descriptors passed in the wrong
        // order would show up as wrong text here.
        EXPECT_EQ("stats --reset: input", out.drain());
        EXPECT_EQ("done", err.drain());
        EXPECT_EQ(1, probe.hookCalls.load());
    }
}

TEST(BinderClassHooks, ShellCommandRefusesMissingArgumentsWithoutRunningTheHook) {
    Probe probe;
    OwnedBinder binder = newProbeBinder(probe, hookedClass());
    Pipe in, out, err;

    EXPECT_EQ(STATUS_UNEXPECTED_NULL, ABinderHost_shellCommand(binder.get(), in.readEnd(),
                                                               out.writeEnd(), err.writeEnd(),
                                                               nullptr, 2));
    EXPECT_EQ(STATUS_UNEXPECTED_NULL, ABinderHost_shellCommand(nullptr, in.readEnd(),
                                                               out.writeEnd(), err.writeEnd(),
                                                               nullptr, 0));
    // Both calls must fail before the hook starts, so the count stays at 0 after the two of them.
    EXPECT_EQ(0, probe.hookCalls.load());
}

}  // namespace
}  // namespace binder_host_test
