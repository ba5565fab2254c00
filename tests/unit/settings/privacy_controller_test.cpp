// The privacy switches over a gated service: optimistic values, one write at a time in call
// order, reverts only for the newest write of a key, and the generation that makes answers
// from before a reload harmless.

#include "unit/settings/privacy_fixture.h"

namespace nalvo::settingstest {
namespace {

using Calls = std::vector<std::string>;

TEST_F(PrivacyFixture, DefaultsApplyOnlyWhereTheMapHoldsNoBoolean)
{
    load(Json{{"searchByPhone", false}, {"searchByGroup", "yes"}});
    EXPECT_FALSE(shown("searchByPhone"));
    EXPECT_TRUE(shown("searchByAccount")); // absent
    EXPECT_FALSE(shown("searchByGroup")); // not a boolean: its default, false
    EXPECT_TRUE(shown("friendRequestNeedVerify"));
    EXPECT_EQ(*state().valuePtr(), (Json{{"searchByPhone", false}, {"searchByGroup", "yes"}})); // nothing filled in
}

TEST_F(PrivacyFixture, OnOffOnShowsTheNewestThroughoutAndSettlesOnTheServiceAnswer)
{
    load(Json{{"searchByPhone", false}, {"showOnlineStatus", true}});
    auto first = set("searchByPhone", true);
    EXPECT_TRUE(shown("searchByPhone")); // before any answer
    auto second = set("searchByPhone", false);
    EXPECT_FALSE(shown("searchByPhone"));
    auto third = set("searchByPhone", true);
    EXPECT_TRUE(shown("searchByPhone"));
    EXPECT_EQ(service->log(), (Calls{"GET", "PUT {\"searchByPhone\":true}"})); // one at a time

    answer(1, Json{{"searchByPhone", true}});
    EXPECT_TRUE(first.done());
    EXPECT_TRUE(shown("searchByPhone"));
    answer(2, Json{{"searchByPhone", false}});
    EXPECT_TRUE(second.done());
    EXPECT_TRUE(shown("searchByPhone")); // the third is still on its way
    EXPECT_EQ(service->log(),
              (Calls{"GET", "PUT {\"searchByPhone\":true}", "PUT {\"searchByPhone\":false}",
                     "PUT {\"searchByPhone\":true}"}));
    // The last answer carries another key too: the confirmed map takes it.
    answer(3, Json{{"searchByPhone", true}, {"showOnlineStatus", false}});
    EXPECT_TRUE(third.done() && !third.failed());
    EXPECT_TRUE(shown("searchByPhone"));
    EXPECT_FALSE(shown("showOnlineStatus"));
}

TEST_F(PrivacyFixture, TwoKeysAreWrittenOneAfterTheOther)
{
    load(Json::object());
    auto a = set("searchByPhone", false);
    auto b = set("searchByGroup", true);
    EXPECT_FALSE(shown("searchByPhone"));
    EXPECT_TRUE(shown("searchByGroup"));
    EXPECT_EQ(service->log(), (Calls{"GET", "PUT {\"searchByPhone\":false}"}));
    answer(1, Json{{"searchByPhone", false}});
    EXPECT_EQ(service->log(), (Calls{"GET", "PUT {\"searchByPhone\":false}", "PUT {\"searchByGroup\":true}"}));
    answer(2, Json{{"searchByGroup", true}});
    EXPECT_TRUE(a.done() && b.done() && !a.failed() && !b.failed());
}

TEST_F(PrivacyFixture, FailedLatestWriteRevertsAndTheQueueGoesOn)
{
    load(Json{{"searchByPhone", false}});
    auto failing = set("searchByPhone", true);
    auto next = set("showOnlineStatus", false);
    answer(1, std::nullopt);
    ASSERT_TRUE(failing.failed());
    EXPECT_FALSE(shown("searchByPhone")); // back to the confirmed value
    EXPECT_FALSE(shown("showOnlineStatus")); // still pending, still shown
    ASSERT_EQ(service->calls.size(), 3u); // the next write was still sent
    EXPECT_EQ(service->calls[2]->what, "PUT {\"showOnlineStatus\":false}");
    answer(2, Json{{"showOnlineStatus", false}});
    EXPECT_TRUE(next.done() && !next.failed());
}

TEST_F(PrivacyFixture, FailedOlderWriteFailsItsCallerButLeavesTheNewerValue)
{
    load(Json{{"searchByPhone", false}});
    auto older = set("searchByPhone", true);
    auto newer = set("searchByPhone", false);
    auto newest = set("searchByPhone", true);
    answer(1, std::nullopt);
    EXPECT_TRUE(older.failed());
    EXPECT_TRUE(shown("searchByPhone")); // the newest pending value stays
    answer(2, std::nullopt);
    EXPECT_TRUE(newer.failed());
    EXPECT_TRUE(shown("searchByPhone"));
    answer(3, std::nullopt); // now the newest fails: the confirmed value comes back
    EXPECT_TRUE(newest.failed());
    EXPECT_FALSE(shown("searchByPhone"));
}

TEST_F(PrivacyFixture, AnAnswerWithoutTheKeyConfirmsTheWrittenValue)
{
    load(Json{{"searchByGroup", false}});
    auto ok = set("searchByGroup", true);
    answer(1, Json::object());
    EXPECT_TRUE(ok.done() && !ok.failed());
    EXPECT_TRUE(shown("searchByGroup"));
    // A later failed write goes back to that confirmed value, not the loaded one.
    auto failing = set("searchByGroup", false);
    answer(2, std::nullopt);
    EXPECT_TRUE(failing.failed());
    EXPECT_TRUE(shown("searchByGroup"));
}

TEST_F(PrivacyFixture, WritesQueuedAtAnInvalidationAreSkippedQuietly)
{
    load(Json{{"searchByPhone", true}});
    auto inFlight = set("searchByPhone", false);
    auto queued = set("searchByGroup", true);
    c->invalidate(privacyProvider);
    (void)state(); // the reload starts
    settle();
    EXPECT_EQ(service->log(), (Calls{"GET", "PUT {\"searchByPhone\":false}", "GET"}));

    answer(1, Json{{"searchByPhone", false}}); // lands after the reload began: no effect
    EXPECT_TRUE(inFlight.done() && !inFlight.failed());
    EXPECT_TRUE(queued.done() && !queued.failed()); // never sent, no failure
    EXPECT_EQ(service->calls.size(), 3u);

    answer(2, Json{{"searchByPhone", true}});
    EXPECT_TRUE(state().isData());
    EXPECT_TRUE(shown("searchByPhone"));
    EXPECT_FALSE(shown("searchByGroup")); // the skipped value is gone with its write
}

TEST_F(PrivacyFixture, AStaleLoadAnswerTouchesNothing)
{
    (void)state();
    settle();
    c->invalidate(privacyProvider);
    (void)state();
    settle();
    ASSERT_EQ(service->log(), (Calls{"GET", "GET"}));
    answer(1, Json{{"searchByPhone", true}});
    answer(0, Json{{"searchByPhone", false}, {"searchByGroup", true}});
    EXPECT_EQ(*state().valuePtr(), (Json{{"searchByPhone", true}}));
    // The confirmed map is the newer answer's too: a failed write goes back to it.
    auto failing = set("searchByGroup", true);
    answer(2, std::nullopt);
    EXPECT_FALSE(shown("searchByGroup"));
}

// A switch changed while a reload runs keeps the value the service accepted, whichever of the
// two answers lands first.
TEST_F(PrivacyFixture, AWriteDuringAReloadEndsWithTheAcceptedValue)
{
    for (const bool loadAnswersFirst : {true, false}) {
        SCOPED_TRACE(loadAnswersFirst ? "load answers first" : "write answers first");
        service->calls.clear();
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            settingsApiProvider.overrideWithValue(std::make_shared<SettingsApi>(client)),
        });
        load(Json{{"searchByPhone", false}});
        c->invalidate(privacyProvider);
        (void)state();
        settle();
        auto write = set("searchByPhone", true);
        EXPECT_TRUE(shown("searchByPhone"));
        ASSERT_EQ(service->log(), (Calls{"GET", "GET", "PUT {\"searchByPhone\":true}"}));
        if (loadAnswersFirst) {
            answer(1, Json{{"searchByPhone", false}});
            EXPECT_TRUE(shown("searchByPhone")); // still pending, laid over the answer
            answer(2, Json{{"searchByPhone", true}});
        } else {
            answer(2, Json{{"searchByPhone", true}});
            answer(1, Json{{"searchByPhone", false}}); // read before the write reached the service
        }
        EXPECT_TRUE(write.done() && !write.failed());
        EXPECT_TRUE(state().isData());
        EXPECT_TRUE(shown("searchByPhone"));
    }
}

TEST_F(PrivacyFixture, AFailedLoadKeepsTheControllerUsableForARetry)
{
    (void)state();
    settle();
    answer(0, std::nullopt);
    EXPECT_TRUE(state().isError());
    c->invalidate(privacyProvider);
    (void)state();
    settle();
    answer(1, Json{{"searchByAccount", false}});
    EXPECT_FALSE(shown("searchByAccount"));
}

} // namespace
} // namespace nalvo::settingstest
