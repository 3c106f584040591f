// The force eject's presence test against the real seam, on the drive set of scripts/test: R: a
// removable drive with a volume, S: a removable letter with nothing behind it (a card reader
// without its card), and R: again after its letter was taken away as a removal does.
#include "app/ForceEject.h"
#include "windows/WineFixture.h"

namespace {

// Asks about a drive text and checks that the process error mode is the same afterwards.
bool PresentKeepingErrorMode(const std::wstring& text) {
    const UINT before = GetErrorMode();
    const bool present = IsDriveStillPresent(RealOs(), text);
    EXPECT_EQ(GetErrorMode(), before) << "the error mode after asking about \"" << text << "\"";
    return present;
}

TEST(RealPresenceTest, APresentDriveIsPresentWithoutChangingTheErrorMode) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    EXPECT_TRUE(PresentKeepingErrorMode(L"R:"));
    EXPECT_TRUE(PresentKeepingErrorMode(L" r:\\ "));
    SetErrorMode(0);
    EXPECT_TRUE(PresentKeepingErrorMode(L"R:\\file.txt"));
}

TEST(RealPresenceTest, ALetterWithoutAMediumIsGone) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    EXPECT_FALSE(PresentKeepingErrorMode(L"S:"));
}

TEST(RealPresenceTest, MalformedTextsAreNeverPresent) {
    for (const wchar_t* text : {L"", L"R", L"R;", L"1:", L"\u00c4:", L"::"})
        EXPECT_FALSE(PresentKeepingErrorMode(text)) << text;
}

TEST(RealPresenceTest, ALetterJustRemovedIsGoneAndBackOnceReAdded) {
    REQUIRE_WINE_DRIVE_FIXTURE();
    WCHAR target[MAX_PATH + 1] = {};
    ASSERT_NE(QueryDosDeviceW(L"R:", target, MAX_PATH), 0u);
    ASSERT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"R:", nullptr));
    const bool presentWhileRemoved = PresentKeepingErrorMode(L"R:");
    // Put the letter back before anything can fail, so the tests after this one keep R:.
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"R:", target));
    EXPECT_FALSE(presentWhileRemoved);
    EXPECT_TRUE(PresentKeepingErrorMode(L"R:"));
}

} // namespace
