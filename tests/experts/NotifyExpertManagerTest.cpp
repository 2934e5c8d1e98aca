// The notification manager over the real expert manager: the loaded plug-and-play fixture
// expert receives the sink and raises events from a thread of its own, which reach the client
// handler as item URIs of the local system; the expert manager lives as long as the
// notification manager holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "experts/NotifyManager.h"
#include "tests/experts/ExpertManagerSupport.h"
#include "tests/experts/NotifyFakes.h"
#include "tests/support/HostStandIn.h"

namespace {

using namespace zr::notifytest;
using namespace zr::test;
using ::testing::ElementsAre;

::testing::Environment* const g_hosts = ::testing::AddGlobalTestEnvironment(new zr::testsupport::HostStandIn);

constexpr const char* k_PlugPlayFactory = "createPlugPlayExpert";

class NotifyExpertManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFixtures();
        WritePluginIni({Plugin("plugplay", k_PlugPlayFactory), Plugin("alpha", "createAlphaExpert")});
        // The expert's thread raises three events with one item name each, then waits to be
        // stopped.
        zr::probe::Configure(k_PlugPlayFactory, [](zr::probe::ExpertConfig& c) {
            c.eventThread = [](const zr::probe::ExpertConfig::EventSource& source) {
                for (int i = 0; i < 3 && !source.stopping; ++i) {
                    ComPtr<IvqSysEnumStringList> names;
                    names.Attach(MakeNames({u"dev" + std::u16string(1, static_cast<char16_t>(u'0' + i))}));
                    source.handler->NotifyEvent(source.expert, Reason(40 + i), names);
                }
                while (!source.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        });
    }

    std::vector<HandlerCall> log;
    std::mutex logMutex;
};

TEST_F(NotifyExpertManagerTest, ThePlugPlayExpertsEventsReachTheHandler) {
    ManagerPtr manager;
    ASSERT_EQ(Create(manager, 2), S_OK);
    NotifyManagerLocal* notify = nullptr;
    ASSERT_EQ(NotifyManagerLocal::GetInstance(manager, &notify), S_OK);
    ManagerPtr none;
    NotifyManagerLocal* unused = nullptr;
    EXPECT_EQ(NotifyManagerLocal::GetInstance(none, &unused), E_POINTER);

    FakeHandler* handler = new FakeHandler("client", &log, &logMutex);
    EXPECT_EQ(notify->InstallNotificationCallback(Owner(2), u"//localhost/alpha", handler, nullptr),
              E_NOTIMPL);
    ASSERT_EQ(notify->InstallNotificationCallback(Owner(1), u"//localhost/plugplay", handler, nullptr), S_OK);
    for (int i = 0; i < 500 && handler->calls < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    ASSERT_EQ(handler->calls, 3);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        EXPECT_NE(log[0].thread, std::this_thread::get_id());
        EXPECT_EQ(log[0].reason, Reason(40));
        EXPECT_THAT(log[0].uris, ElementsAre(u"//localhost/plugplay/dev0"));
        EXPECT_THAT(log[2].uris, ElementsAre(u"//localhost/plugplay/dev2"));
    }
    // The last registration takes the sink back: the expert stops its thread. (The failed
    // installation for alpha had handed the sink over and taken it back already.)
    EXPECT_EQ(notify->UninstallNotificationCallback(Owner(1)), S_OK);
    std::vector<std::string> handOvers;
    for (const zr::probe::Call& call : zr::probe::Calls()) {
        if (call.method == "SetNotificationHandler") handOvers.push_back(call.detail);
    }
    EXPECT_THAT(handOvers, ElementsAre("handler", "null", "handler", "null"));

    // The notification manager keeps the expert manager, and so the experts, alive.
    manager = ManagerPtr();
    EXPECT_EQ(zr::probe::CountOf(k_PlugPlayFactory, "Finalize"), 0u);
    notify->Release();
    EXPECT_EQ(zr::probe::CountOf(k_PlugPlayFactory, "Finalize"), 1u);
    EXPECT_EQ(zr::probe::LiveExperts(), 0);
    handler->Release();
}

}  // namespace
