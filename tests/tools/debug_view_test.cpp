// What transportctl reads from introspection sockets: records with escaped values, whole
// snapshots, and the sockets of processes that are gone.
#include "debug_view.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "call_tree.h"
#include "support/temp_dir.h"

namespace transportctl {
namespace {

TEST(IntrospectionRecords, ReadEscapedFields) {
    struct Case {
        const char* line;
        const char* kind;
        std::map<std::string, std::string> fields;
    };
    const Case cases[] = {
            {"end", "end", {}},
            {"process\tpid=12\tprogram=my%20prog%09x", "process", {{"pid", "12"}, {"program", "my prog\tx"}}},
            {"name\tname=a%3Db%25c", "name", {{"name", "a=b%c"}}},
            {"thread\ttid=5\tbroken", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Record r = parseRecord(c.line);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.fields, c.fields);
    }
}

TEST(IntrospectionRecords, ASnapshotNeedsItsEnd) {
    const std::string text =
            "process\tpid=7\tuid=0\tprogram=svc\tnow=5000000\n"
            "pool\tstarted=1\tmax=0\tspawned=0\n"
            "thread\ttid=7\ttoken=99\tpool=1\n"
            "serving\tpeer=3\tobject=1\tdescriptor=a.b.IFoo\tmethod=\tcode=4\tsince=1000000"
            "\tchain=3.3.1\tlink=3:42\tdepth=1\n";
    EXPECT_FALSE(parseSnapshot(text));
    auto view = parseSnapshot(text + "end\n");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->program, "svc");
    // A pool of no threads of its own that one thread joined: one thread at most.
    EXPECT_EQ(view->poolCapacity(), 1);
    EXPECT_EQ(view->poolBusy(), 1);
    ASSERT_EQ(view->threads.size(), 1u);
    const FrameView& f = view->threads[0].frames.at(0);
    EXPECT_TRUE(f.serving);
    EXPECT_EQ(shortMethod(f.descriptor, f.method), "IFoo.4");  // no name: the code
    EXPECT_EQ(f.linkPid, 3);
    EXPECT_EQ(f.linkToken, 42u);
}

TEST(IntrospectionSockets, ThoseOfDeadProcessesAreRemoved) {
    pelk_support::TempDir dir("introspection");
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    for (pid_t pid : {dead, getppid(), getpid()}) std::ofstream(introspectionPath(dir.path(), pid));
    std::ofstream(dir.path() + "/.introspect.x1");
    EXPECT_EQ(introspectedPids(dir.path()), std::vector<int>{int(getppid())});
    EXPECT_NE(access(introspectionPath(dir.path(), getppid()).c_str(), F_OK), -1);
    EXPECT_EQ(access(introspectionPath(dir.path(), dead).c_str(), F_OK), -1);
}

TEST(CallTree, KeepsTheCallersViewAndNestsUnderTheOutermostCall) {
    CallTree tree(false, 0);
    const std::map<int, int64_t> traced = {{10, 0}, {20, 5000}};
    CallEvent outer{.start = 1000, .duration = 9000, .caller = 10, .callee = 20,
                    .descriptor = "a.ITransport", .method = "invokeCmd", .depth = 1, .chain = "10.10.1"};
    CallEvent nested = outer;
    nested.start = 2000;
    nested.duration = 1000;
    nested.caller = 20;
    nested.callee = 10;
    nested.descriptor = "a.IInvokeCmdCB";
    nested.method = "onValues";
    nested.depth = 2;
    CallEvent servedView = outer;
    servedView.incoming = true;
    // The served view of a call the caller reports is left out; the nested call waits
    // for its outer one.
    EXPECT_EQ(tree.add(servedView, traced), "");
    EXPECT_EQ(tree.add(nested, traced), "");
    const std::string lines = tree.add(outer, traced);
    EXPECT_NE(lines.find("  pid 10 -> pid 20  ITransport.invokeCmd  0 B -> 0 B  ok  9.0 us\n"),
              std::string::npos)
            << lines;
    EXPECT_NE(lines.find("    pid 20 -> pid 10  IInvokeCmdCB.onValues"), std::string::npos) << lines;
    EXPECT_LT(lines.find("invokeCmd"), lines.find("onValues"));
    // A call that ended before its caller's tracer came is shown as the callee saw it.
    CallEvent early = servedView;
    early.caller = 20;
    early.chain = "20.20.1";
    early.start = 100;
    early.duration = 100;
    EXPECT_NE(tree.add(early, traced), "");
    EXPECT_NE(tree.summary(1).find("ITransport.invokeCmd  2\n"), std::string::npos) << tree.summary(1);
}

}  // namespace
}  // namespace transportctl
