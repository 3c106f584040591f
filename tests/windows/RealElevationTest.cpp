// The process token through the real seam: the program reads its elevation as Windows reports it
// (under Wine every program runs elevated; on Windows it depends on how the tests were started).
#include "core/DriveNames.h"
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

TEST(RealElevationTest, TheSystemNamesTheCodesThatMeanMissingRights) {
    // The texts a user reads in the log when a step was refused for want of rights.
    EXPECT_EQ(FormatWinApiError(RealOs(), L"x", ERROR_ACCESS_DENIED).rfind(L"x (code 5: ", 0), 0u);
    const std::wstring elevation = FormatWinApiError(RealOs(), L"x", ERROR_ELEVATION_REQUIRED);
    EXPECT_EQ(elevation.rfind(L"x (code 740: ", 0), 0u)
        << std::string(elevation.begin(), elevation.end());
    EXPECT_EQ(elevation.find(L"Unknown WinAPI error"), std::wstring::npos);
}

} // namespace
