// Drive discovery and the shared helpers against the real seam on a real Win32.
#include "core/DriveHelper.h"
#include "windows/WineFixture.h"

namespace {

TEST(RealSeamTest, FormatWinApiErrorCarriesTheSystemMessage) {
    const std::wstring text = FormatWinApiError(RealOs(), L"Prefix", ERROR_ACCESS_DENIED);
    const std::wstring head = L"Prefix (code 5: ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    ASSERT_EQ(text.back(), L')');
    const std::wstring message = text.substr(head.size(), text.size() - head.size() - 1);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message, L"Unknown WinAPI error");
    EXPECT_NE(message.back(), L'.');
    EXPECT_EQ(message.find_first_of(L"\r\n"), std::wstring::npos);
}

TEST(RealSeamTest, ListsExactlyTheConfiguredRemovableDrive) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    DriveList drives;
    GetRemovableDrives(RealOs(), drives);
    EXPECT_EQ(drives, (DriveList{L"R:"}));
}

TEST(RealSeamTest, DescribesAndPicturesTheRemovableDrive) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    EXPECT_TRUE(IsDriveReady(RealOs(), L"r:\\"));
    const std::wstring text = GetDriveDisplayText(RealOs(), L"R:");
    EXPECT_EQ(text.rfind(L"R: - ", 0), 0u) << "display text starts with the name and a dash";
    EXPECT_EQ(GetDriveImageIndex(RealOs(), L"R:"), 3);
    EXPECT_EQ(GetDriveImageIndex(RealOs(), L"T:"), 0); // CD drive
}

TEST(RealSeamTest, RemovableLetterWithoutItsFolderIsNotReady) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    EXPECT_FALSE(IsDriveReady(RealOs(), L"S:"));
    DriveList drives;
    GetRemovableDrives(RealOs(), drives);
    for (const auto& d : drives)
        EXPECT_NE(d, L"S:");
}

TEST(RealSeamTest, ReadinessRestoresTheProcessErrorMode) {
    const UINT before = SetErrorMode(0);
    SetErrorMode(before);
    IsDriveReady(RealOs(), L"Q:");
    const UINT after = SetErrorMode(before);
    EXPECT_EQ(after, before);
}

} // namespace
