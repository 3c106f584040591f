/*
 * Checks the helpers that reduce loosely typed text to a drive name, build paths from it and word
 * Windows errors, and the shell notifications sent for a removed drive. The name helpers are pure
 * and take plain text. The error and notification helpers get the simulated system from SimTest,
 * and the tests then read back the calls and events it recorded.
 */
#include "core/DriveNames.h"
#include "sim/SimTest.h"

namespace {

struct NormalizeCase {
    const wchar_t* input;
    const wchar_t* expected;
};

class NormalizeDriveLetterTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeDriveLetterTest, Normalizes) {
    EXPECT_EQ(NormalizeDriveLetter(GetParam().input), GetParam().expected);
}

// Blanks go first, then one trailing backslash, then everything past two characters: "E:\DATA\"
// becomes "E:\DATA" and then "E:". The result need not be a drive name, as "AB" and "1:" show.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeDriveLetterTest,
    ::testing::Values(NormalizeCase{L"E:", L"E:"}, NormalizeCase{L"e:", L"E:"},
                      NormalizeCase{L"e:\\", L"E:"}, NormalizeCase{L"  e: \t\r\n", L"E:"},
                      NormalizeCase{L"E:\\DATA\\", L"E:"}, NormalizeCase{L"", L""},
                      NormalizeCase{L"   ", L""}, NormalizeCase{L"e", L"E"},
                      // Only one trailing backslash goes, then the cut to two characters.
                      NormalizeCase{L"\\\\", L"\\"}, NormalizeCase{L"ab:c", L"AB"},
                      // Only ASCII letters change case.
                      NormalizeCase{L"\u00e9:", L"\u00e9:"}, NormalizeCase{L"1:", L"1:"}));

TEST(DriveNamesTest, PathsAreBuiltFromTheNormalisedName) {
    EXPECT_EQ(DriveRootPath(L" e:\\ "), L"E:\\");
    EXPECT_EQ(VolumeDevicePath(L"e:\\"), L"\\\\.\\E:");
}

// This check does not normalise: "e:" and "E:\" are refused, so callers must normalise first.
TEST(DriveNamesTest, IsDriveNameAcceptsOnlyOneLetterAndAColon) {
    EXPECT_TRUE(IsDriveName(L"A:"));
    EXPECT_TRUE(IsDriveName(L"Z:"));
    for (const wchar_t* bad : {L"", L"E", L"e:", L"EE", L"1:", L"E:\\", L"&:", L"\u00c9:"})
        EXPECT_FALSE(IsDriveName(bad));
}

class FormatWinApiErrorTest : public SimTest {};

TEST_F(FormatWinApiErrorTest, JoinsPrefixCodeAndTrimmedSystemMessage) {
    EXPECT_EQ(FormatWinApiError(os, L"FlushFileBuffers failed", 5),
              L"FlushFileBuffers failed (code 5: Access is denied)");
}

TEST_F(FormatWinApiErrorTest, StripsEveryTrailingStopAndBlankThenTrimsBothEnds) {
    // Stops, blanks and line ends alternate at the end, so stripping them in one fixed order would
    // leave some behind.
    os.messages[77] = L"  Several stops... \r\n.\r\n";
    EXPECT_EQ(FormatWinApiError(os, L"X", 77), L"X (code 77: Several stops)");
}

TEST_F(FormatWinApiErrorTest, UnknownOrEmptyMessageSaysUnknown) {
    EXPECT_EQ(FormatWinApiError(os, L"P", 99999), L"P (code 99999: Unknown WinAPI error)");
    // Stripping leaves nothing of this message, so it has to read like a code the system does not
    // know.
    os.messages[78] = L" . \r\n";
    EXPECT_EQ(FormatWinApiError(os, L"P", 78), L"P (code 78: Unknown WinAPI error)");
}

TEST_F(FormatWinApiErrorTest, CodeIsSignedDecimal) {
    // All 32 bits set is -1 as a signed number.
    EXPECT_EQ(FormatWinApiError(os, L"P", 0xFFFFFFFFu), L"P (code -1: Unknown WinAPI error)");
}

TEST_F(FormatWinApiErrorTest, AsksTheSystemTableWithTheDocumentedFlagsAndFreesTheBuffer) {
    FormatWinApiError(os, L"P", 5);
    EXPECT_EQ(os.CountCalls("FormatMessageW"), 1);
    EXPECT_EQ(os.CountCalls("LocalFree"), 1);
    // TearDown checks that the allocation was released.
}

class NotifyShellTest : public SimTest {};

TEST_F(NotifyShellTest, SendsDriveRemovedThenMediaRemovedForTheRoot) {
    NotifyShellDriveRemoved(os, L"e:\\");
    ASSERT_EQ(os.shellNotifications.size(), 2u);
    EXPECT_EQ(os.shellNotifications[0].first, SHCNE_DRIVEREMOVED);
    EXPECT_EQ(os.shellNotifications[0].second, L"E:\\");
    EXPECT_EQ(os.shellNotifications[1].first, SHCNE_MEDIAREMOVED);
    EXPECT_EQ(os.shellNotifications[1].second, L"E:\\");
}

} // namespace
