// The settings exports store their arguments as given, and the settings start at their defaults.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/settings.h"
#include "trelvik/netsdk.h"

namespace {

using platform::GlobalSettings;

// The settings are shared by the whole process, so they are reset on both sides of a test: before,
// so that earlier changes do not matter, and after, so that nothing leaks into later tests.
class SettingsExports : public ::testing::Test {
  protected:
    void SetUp() override { GlobalSettings().ResetToDefaults(); }
    void TearDown() override { GlobalSettings().ResetToDefaults(); }
};

TEST_F(SettingsExports, Defaults) {
    auto& s = GlobalSettings();
    EXPECT_EQ(s.waitTime.load(), 5);
    EXPECT_EQ(s.reconnectBudget.load(), 3);
    EXPECT_EQ(s.reconnectPause.load(), 10);
    EXPECT_EQ(s.alarmPollingOn.load(), 1);
    EXPECT_EQ(s.alarmIntervalMs.load(), 1000);
    EXPECT_EQ(s.hiCodec.load(), 1);
    // The key is eight characters with no terminating zero, so the string must be built with an
    // explicit length.
    std::array<char, 8> key = s.KeyEncryptionKey();
    EXPECT_EQ(std::string(key.data(), 8), "40127364");
}

TEST_F(SettingsExports, StoresWithoutRangeChecks) {
    struct Case {
        int32_t wait, budget, pause;
    };
    // Negative and zero values are included because the export must neither clamp nor reject them.
    for (Case c : {Case{5, -1, 10}, Case{0, 0, 0}, Case{-7, -2, -3}, Case{60, 100, 1}}) {
        NET_SetWaitTime(c.wait, c.budget, c.pause);
        EXPECT_EQ(GlobalSettings().waitTime.load(), c.wait);
        EXPECT_EQ(GlobalSettings().reconnectBudget.load(), c.budget);
        EXPECT_EQ(GlobalSettings().reconnectPause.load(), c.pause);
    }
    NET_SetAlarm(0, 250);
    EXPECT_EQ(GlobalSettings().alarmPollingOn.load(), 0);
    EXPECT_EQ(GlobalSettings().alarmIntervalMs.load(), 250);
    // The on/off setting is stored as a number, so -1 stays -1 and is not turned into 1.
    NET_SetAlarm(-1, -5);
    EXPECT_EQ(GlobalSettings().alarmPollingOn.load(), -1);
    EXPECT_EQ(GlobalSettings().alarmIntervalMs.load(), -5);
}

TEST_F(SettingsExports, HiCodecKeepsTheLowByte) {
    // 0x1234 & 0xFF is 0x34, and the -1 below becomes 0xFF (255), not a negative value.
    EXPECT_EQ(NET_SetIfUseHiCodec(0x1234), 0);
    EXPECT_EQ(GlobalSettings().hiCodec.load(), 0x34);
    NET_SetIfUseHiCodec(0);
    EXPECT_EQ(GlobalSettings().hiCodec.load(), 0);
    NET_SetIfUseHiCodec(-1);
    EXPECT_EQ(GlobalSettings().hiCodec.load(), 0xFF);
}

TEST_F(SettingsExports, StartupSetsHiCodecAndCleanupReturnsThePlayersResult) {
    // The default is already 1, so it is cleared first; otherwise the check after NET_Startup
    // would pass even if startup set nothing.
    NET_SetIfUseHiCodec(0);
    EXPECT_EQ(NET_Startup(), 0);
    EXPECT_EQ(GlobalSettings().hiCodec.load(), 1);
    EXPECT_EQ(NET_Cleanup(), 0);
}

TEST_F(SettingsExports, MessageCallBackExportChangesNothing) {
    // Values other than the defaults are stored first, so a reset to the defaults would show up as
    // well as an overwrite.
    NET_SetWaitTime(9, 8, 7);
    NET_SetMessageCallBack(0x11, 0x22);
    EXPECT_EQ(GlobalSettings().waitTime.load(), 9);
    EXPECT_EQ(GlobalSettings().reconnectBudget.load(), 8);
    EXPECT_EQ(GlobalSettings().reconnectPause.load(), 7);
}

TEST_F(SettingsExports, KeyEncryptionKeyNeedsEightCharacters) {
    EXPECT_EQ(NET_SetKeyEncryptionKey(nullptr), 0);
    // Seven characters are one short. The check that follows shows that neither refused call
    // touched the default key.
    EXPECT_EQ(NET_SetKeyEncryptionKey("1234567"), 0);
    EXPECT_EQ(std::string(GlobalSettings().KeyEncryptionKey().data(), 8), "40127364");
    EXPECT_EQ(NET_SetKeyEncryptionKey("abcdefghXYZ"), 1) << "only the first eight are taken";
    EXPECT_EQ(std::string(GlobalSettings().KeyEncryptionKey().data(), 8), "abcdefgh");
}

TEST_F(SettingsExports, VersionMatchesTheHeadersMacros) {
    int major = -1, minor = -1, patch = -1;
    // The assertion stops the test unless three numbers were parsed, so the comparisons never run
    // on the -1 placeholders.
    ASSERT_EQ(std::sscanf(NET_GetVersion(), "%d.%d.%d", &major, &minor, &patch), 3);
    EXPECT_EQ(major, TRELVIK_VERSION_MAJOR);
    EXPECT_EQ(minor, TRELVIK_VERSION_MINOR);
    EXPECT_EQ(patch, TRELVIK_VERSION_PATCH);
}

}  // namespace
