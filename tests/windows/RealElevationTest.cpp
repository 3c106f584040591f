// The process token through the real seam: the program reads its elevation as Windows reports it
// (under Wine every program runs elevated; on Windows it depends on how the tests were started).
#include "core/Elevation.h"

#include <gtest/gtest.h>

namespace {

TEST(RealElevationTest, TheSeamReadsTheElevationTheTokenReports) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const BOOL read =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned);
    CloseHandle(token);
    ASSERT_TRUE(read);
    EXPECT_EQ(returned, sizeof(TOKEN_ELEVATION));
    EXPECT_EQ(IsProcessElevated(RealOs()), elevation.TokenIsElevated != 0);
}

} // namespace
