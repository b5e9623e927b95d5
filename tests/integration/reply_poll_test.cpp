// The reply poll setting (PELK_BINDER_REPLY_POLL_US): a service that polls its socket
// before it sleeps on the replies of its nested calls gets every reply as one that
// sleeps at once, and a value it cannot read is named and polls nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_world.h"

namespace pelk_it {
namespace {

constexpr int kCalls = 50;

// Calls that each make the service call `callback` back inside the call and wait for
// that call's reply; true when every one came back right.
void expectNestedCallsAnswered(ServiceProcess& service) {
    auto callback = ndk::SharedRefBase::create<RecordingCallback>();
    for (int i = 1; i <= kCalls; ++i) {
        ASSERT_EQ(ask(*service.transport, kReport, i, callback), -i) << "call " << i;
    }
    const std::vector<Report> reports = callback->reports();
    ASSERT_EQ(reports.size(), size_t(kCalls));
    for (int i = 1; i <= kCalls; ++i) EXPECT_EQ(reports[size_t(i - 1)].param, i);
}

TEST(ReplyPollTest, NestedCallsGetTheirRepliesWhetherTheServicePollsOrNot) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
            {"no poll", {}},
            {"the shortest poll", {{"PELK_BINDER_REPLY_POLL_US", "1"}}},
            {"a poll longer than a reply takes", {{"PELK_BINDER_REPLY_POLL_US", "1000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlace place;
        ServiceProcess service = startService(place, {}, c.env);
        ASSERT_NE(service.transport, nullptr);
        expectNestedCallsAnswered(service);
        EXPECT_EQ(service.process->stderrText().find("binder:"), std::string::npos)
                << service.process->stderrText();
    }
}

TEST(ReplyPollTest, APollThatCannotBeReadIsNamedAndNoneIsMade) {
    for (const char* value : {"0", "1001", "20us", "-5"}) {
        SCOPED_TRACE(value);
        TestPlace place;
        ServiceProcess service = startService(place, {}, {{"PELK_BINDER_REPLY_POLL_US", value}});
        ASSERT_NE(service.transport, nullptr);
        expectNestedCallsAnswered(service);
        const std::string said = service.process->stderrText();
        EXPECT_NE(said.find(std::string("binder: PELK_BINDER_REPLY_POLL_US=") + value +
                            " is not a whole number of microseconds from 1 to 1000; the default "
                            "of 0 microseconds is used\n"),
                  std::string::npos)
                << said;
    }
}

}  // namespace
}  // namespace pelk_it
