// The player's handle table and export guard keep the client library's rules: handles count up
// from 1 and are never reused, a used-up table refuses (0, which names nothing) instead of
// wrapping onto handles already given out, and an exception an export body throws is written
// once, with the export's name, and becomes ORV_ERR_FAILED.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "player/export_guard.h"
#include "player/handle_table.h"

namespace player_test {
namespace {

using mirelo::HandleTable;

TEST(PlayerHandles, CountUpFromOneAndAreNeverReusedAfterRemoval) {
    HandleTable<int> table;
    const int32_t first = table.add(std::make_shared<int>(1));
    EXPECT_EQ(1, first);
    ASSERT_NE(nullptr, table.remove(first));
    const int32_t second = table.add(std::make_shared<int>(2));
    EXPECT_EQ(2, second);
    EXPECT_EQ(3, table.reserve());
    EXPECT_EQ(nullptr, table.find(first));
    EXPECT_EQ(2, *table.find(second));
}

TEST(PlayerHandles, UsedUpTableRefusesInsteadOfWrapping) {
    HandleTable<int> table(INT32_MAX - 2);
    const int32_t last = table.add(std::make_shared<int>(1));
    EXPECT_EQ(INT32_MAX - 2, last);
    EXPECT_EQ(INT32_MAX - 1, table.reserve());
    table.remove(last);  // a free slot must not bring an old handle back
    EXPECT_EQ(0, table.add(std::make_shared<int>(2)));
    EXPECT_EQ(0, table.reserve());
    EXPECT_EQ(0u, table.size());
    EXPECT_EQ(nullptr, table.find(1));
}

struct GuardCase {
    const char* what;
    std::function<int32_t()> body;
    int32_t result;
    std::string line;  // what standard error shows
};

class PlayerExportGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PlayerExportGuard, WritesEachCaughtExceptionOnceWithTheExportName) {
    ::testing::internal::CaptureStderr();
    const int32_t result = mirelo::guarded("Orv_Example", GetParam().body);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetParam().result, result);
    EXPECT_EQ(GetParam().line, written);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PlayerExportGuard,
    ::testing::Values(
        GuardCase{"returns", [] { return int32_t{7}; }, 7, ""},
        GuardCase{"std_exception",
                  []() -> int32_t { throw std::runtime_error("no memory for the picture"); },
                  ORV_ERR_FAILED, "mirelo: Orv_Example failed: no memory for the picture\n"},
        GuardCase{"other", []() -> int32_t { throw 42; }, ORV_ERR_FAILED,
                  "mirelo: Orv_Example failed\n"}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace player_test
