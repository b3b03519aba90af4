#include "engine/recorded_apps.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(RecordedApps, AnEntryNamesTheProgramFileOrTheApplicationName)
{
    const struct {
        QStringList apps;
        const char* binary;
        const char* name;
        bool chosen;
    } cases[] = {
        {{"firefox-esr"}, "firefox-esr", "Firefox", true},      // by program file
        {{"Firefox"}, "firefox-esr", "Firefox", true},          // by name
        {{"FIREFOX"}, "firefox-esr", "Firefox", true},          // letter case does not matter
        {{" mpv "}, "mpv", "mpv Media Player", true},           // spaces around an entry
        {{"Alpha"}, "paplay", "Beta", false},                   // same binary, another name
        {{"paplay"}, "paplay", "Beta", true},                   // the binary takes every name
        {{"Fire"}, "firefox-esr", "Firefox", false},            // no part matches
        {{""}, "", "", false},                                  // nothing matches nothing
        {{"Radio", "mpv"}, "mpv", "mpv", true},
        {{}, "mpv", "mpv", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppChosen(c.apps, c.binary, c.name), c.chosen) << c.apps.join(',').toStdString() << " / " << c.binary << " / " << c.name;
    EXPECT_EQ(AppKey("paplay", "Beta"), "Beta");
    EXPECT_EQ(AppKey("mpv", ""), "mpv");
}

TEST(RecordedApps, NamesAndListForTheUser)
{
    EXPECT_EQ(AppsText({}), "");
    EXPECT_EQ(AppsText({"Firefox"}), "Firefox");
    EXPECT_EQ(AppsText({"Firefox", "mpv"}), "Firefox and mpv");
    EXPECT_EQ(AppsText({"Firefox", "mpv", "VLC", "Radio"}), "Firefox, mpv and 2 more");

    std::vector<PlayingApplication> playing(3);
    playing[0].key = "mpv";
    playing[1].key = "Firefox";
    playing[2].key = "firefox"; // a second stream of the same application
    const auto merged = MergeApplications(playing, {"Radio", "mpv", "Audacious"});
    ASSERT_EQ(merged.size(), 4u);
    // Playing now first, then those chosen before; each group by name.
    EXPECT_EQ(merged[0].key, "Firefox");
    EXPECT_TRUE(merged[0].playingNow);
    EXPECT_EQ(merged[1].key, "mpv");
    EXPECT_EQ(merged[2].key, "Audacious");
    EXPECT_FALSE(merged[2].playingNow);
    EXPECT_EQ(merged[3].key, "Radio");
}

} // namespace
} // namespace tarnwick
