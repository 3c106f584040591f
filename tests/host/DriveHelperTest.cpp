#include "core/DriveHelper.h"
#include "sim/SimTest.h"

namespace {

class DriveHelperTest : public SimTest {
protected:
    // Every drive operation restores the error mode it found.
    void TearDown() override {
        EXPECT_EQ(os.errorMode, 0u);
        SimTest::TearDown();
    }
};

TEST_F(DriveHelperTest, BusTypeIsReadFromAFullReply) {
    os.AddDrive(L'F', DRIVE_FIXED).busType = 7;
    DWORD bus = 99;
    EXPECT_TRUE(GetDriveBusType(os, L"f:\\", bus));
    EXPECT_EQ(bus, 7u);
    EXPECT_TRUE(IsUsbDrive(os, L"F:"));
}

TEST_F(DriveHelperTest, ShortPropertyReplyIsNotTrusted) {
    SimDrive& d = os.AddDrive(L'F', DRIVE_FIXED);
    d.busType = 7;
    d.propertyReplyBytes = 39;
    DWORD bus = 99;
    EXPECT_FALSE(GetDriveBusType(os, L"F:", bus));
    EXPECT_EQ(bus, 0u);
    EXPECT_FALSE(IsUsbDrive(os, L"F:"));
}

// A bus the enumeration has no name for is still a number, and no USB.
TEST_F(DriveHelperTest, ABusTypeBeyondTheKnownOnesIsReadAsItsNumber) {
    os.AddDrive(L'F', DRIVE_FIXED).busType = 64011;
    DWORD bus = 99;
    EXPECT_TRUE(GetDriveBusType(os, L"F:", bus));
    EXPECT_EQ(bus, 64011u);
    EXPECT_FALSE(IsUsbDrive(os, L"F:"));
}

TEST_F(DriveHelperTest, BusTypeFailsWhenTheVolumeCannotBeOpenedOrQueried) {
    os.AddDrive(L'F', DRIVE_FIXED).openable = false;
    DWORD bus = 99;
    EXPECT_FALSE(GetDriveBusType(os, L"F:", bus));
    EXPECT_EQ(bus, 0u);

    os.AddDrive(L'G', DRIVE_FIXED);
    os.FailNth("DeviceIoControl", 1, ERROR_INVALID_FUNCTION);
    bus = 99;
    EXPECT_FALSE(GetDriveBusType(os, L"G:", bus));
    EXPECT_EQ(bus, 0u);
    EXPECT_FALSE(GetDriveBusType(os, L"Q:", bus)); // no such letter
}

TEST_F(DriveHelperTest, BusQueryOpensWithoutAccessRights) {
    os.AddDrive(L'F', DRIVE_FIXED);
    DWORD bus = 0;
    GetDriveBusType(os, L"F:", bus);
    ASSERT_EQ(os.CountCalls("CreateFileW"), 1);
    EXPECT_EQ(os.calls[0].argument, L"\\\\.\\F:");
}

TEST_F(DriveHelperTest, ReadinessUsesTheCriticalErrorModeAndRestoresIt) {
    os.errorMode = 0;
    os.AddDrive(L'E').ready = true;
    os.AddDrive(L'G').ready = false;
    EXPECT_TRUE(IsDriveReady(os, L"e:"));
    EXPECT_FALSE(IsDriveReady(os, L"G:"));
    EXPECT_FALSE(IsDriveReady(os, L"Q:"));
    EXPECT_EQ(os.errorModes,
              (std::vector<UINT>{SEM_FAILCRITICALERRORS, 0, SEM_FAILCRITICALERRORS, 0,
                                 SEM_FAILCRITICALERRORS, 0}));
}

struct DisplayCase {
    const wchar_t* label;
    const wchar_t* fileSystem;
    const wchar_t* expected;
};

class DisplayTextTest : public SimTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTextTest, Formats) {
    SimDrive& d = os.AddDrive(L'E');
    d.label = GetParam().label;
    d.fileSystem = GetParam().fileSystem;
    EXPECT_EQ(GetDriveDisplayText(os, L"e:\\"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTextTest,
    ::testing::Values(DisplayCase{L"BACKUP", L"FAT32", L"E: - BACKUP [FAT32]"},
                      DisplayCase{L"", L"NTFS", L"E: - No label [NTFS]"},
                      DisplayCase{L"  \t ", L"NTFS", L"E: - No label [NTFS]"},
                      DisplayCase{L" My Files ", L" exFAT ", L"E: - My Files [exFAT]"},
                      DisplayCase{L"STICK", L"", L"E: - STICK"},
                      DisplayCase{L"", L"", L"E: - No label"}));

TEST_F(DriveHelperTest, DisplayTextIsTheBareNameWhenUnreadable) {
    os.AddDrive(L'E').ready = false;
    EXPECT_EQ(GetDriveDisplayText(os, L"e:"), L"E:");
    EXPECT_EQ(GetDriveDisplayText(os, L"Q:"), L"Q:");
}

// A medium pulled since the readiness check must not raise the system's "insert a disk" box:
// the read runs under the same quiet mode, and the earlier mode is put back on every path.
TEST_F(DriveHelperTest, DisplayTextReadsUnderTheQuietErrorModeAndPutsItBack) {
    os.AddDrive(L'E');
    os.AddDrive(L'F').ready = false;
    std::vector<UINT> modeAtRead;
    os.onCall = [&](const SimCall& call) {
        if (call.function == "GetVolumeInformationW")
            modeAtRead.push_back(os.errorMode);
    };
    EXPECT_EQ(GetDriveDisplayText(os, L"E:"), L"E: - STICK [FAT32]");
    EXPECT_EQ(GetDriveDisplayText(os, L"F:"), L"F:");
    EXPECT_EQ(modeAtRead,
              (std::vector<UINT>{UINT{SEM_FAILCRITICALERRORS}, UINT{SEM_FAILCRITICALERRORS}}));
    EXPECT_EQ(os.errorModes, (std::vector<UINT>{UINT{SEM_FAILCRITICALERRORS}, 0u,
                                                UINT{SEM_FAILCRITICALERRORS}, 0u}));
}

struct ImageCase {
    wchar_t letter;
    UINT type;
    DWORD bus;
    int expected;
};

class ImageIndexTest : public SimTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageIndexTest, PicksTheFirstMatchingRow) {
    os.AddDrive(GetParam().letter, GetParam().type).busType = GetParam().bus;
    EXPECT_EQ(GetDriveImageIndex(os, std::wstring{GetParam().letter, L':'}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageIndexTest,
                         ::testing::Values(ImageCase{L'A', DRIVE_REMOVABLE, 0, 1},
                                           ImageCase{L'B', DRIVE_REMOVABLE, 7, 1},
                                           ImageCase{L'E', DRIVE_REMOVABLE, 0, 3},
                                           ImageCase{L'E', DRIVE_FIXED, 7, 2},
                                           ImageCase{L'A', DRIVE_FIXED, 7, 2},
                                           ImageCase{L'C', DRIVE_FIXED, 11, 0},
                                           ImageCase{L'D', DRIVE_CDROM, 7, 0},
                                           ImageCase{L'N', DRIVE_REMOTE, 0, 0}));

TEST_F(DriveHelperTest, ImageIndexOfAVanishedOrEmptyNameIsZero) {
    EXPECT_EQ(GetDriveImageIndex(os, L"Q:"), 0);
    EXPECT_EQ(GetDriveImageIndex(os, L""), 0);
    EXPECT_EQ(GetDriveImageIndex(os, L"b:\\"), 0);
}

// A realistic machine: a SATA system disk, a DVD drive, a USB stick, a USB hard disk that
// reports itself fixed, an empty card-reader slot, a network share and a mount of a letter
// that reports no root.
class RemovableDrivesTest : public SimTest {
protected:
    void SetUp() override {
        os.AddDrive(L'C', DRIVE_FIXED).busType = 11;
        os.AddDrive(L'D', DRIVE_CDROM);
        os.AddDrive(L'E', DRIVE_REMOVABLE).busType = 7;
        os.AddDrive(L'G', DRIVE_FIXED).busType = 7;
        os.AddDrive(L'H', DRIVE_REMOVABLE).ready = false;
        os.AddDrive(L'N', DRIVE_REMOTE);
        os.AddDrive(L'R', DRIVE_RAMDISK);
    }
};

TEST_F(RemovableDrivesTest, ListsReadyRemovableAndUsbFixedDrivesInLetterOrder) {
    DriveList drives{L"stale"};
    GetRemovableDrives(os, drives);
    EXPECT_EQ(drives, (DriveList{L"E:", L"G:"}));
}

TEST_F(RemovableDrivesTest, OneRefreshMakesOnlyTheCallsTheTestsNeed) {
    DriveList drives;
    GetRemovableDrives(os, drives);
    // One mask, one type per present letter, the bus query (open + ioctl) only for the fixed
    // disks C: and G:, the readiness read only for E:, G: and H:.
    EXPECT_EQ(os.CountCalls("GetLogicalDrives"), 1);
    EXPECT_EQ(os.CountCalls("GetDriveTypeW"), 7);
    EXPECT_EQ(os.CountCalls("CreateFileW"), 2);
    EXPECT_EQ(os.CountCalls("DeviceIoControl"), 2);
    EXPECT_EQ(os.CountCalls("GetVolumeInformationW"), 3);
    std::vector<std::wstring> opened;
    std::vector<std::wstring> read;
    for (const SimCall& c : os.calls) {
        if (c.function == "CreateFileW")
            opened.push_back(c.argument);
        if (c.function == "GetVolumeInformationW")
            read.push_back(c.argument);
    }
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"\\\\.\\C:", L"\\\\.\\G:"}));
    EXPECT_EQ(read, (std::vector<std::wstring>{L"E:\\", L"G:\\", L"H:\\"}));
}

TEST_F(RemovableDrivesTest, ACardInsertedLaterIsListedOnTheNextCall) {
    DriveList drives;
    GetRemovableDrives(os, drives);
    EXPECT_EQ(drives, (DriveList{L"E:", L"G:"}));
    os.drives[L'H'].ready = true;
    GetRemovableDrives(os, drives);
    EXPECT_EQ(drives, (DriveList{L"E:", L"G:", L"H:"}));
}

TEST_F(DriveHelperTest, EmptyMachineGivesAnEmptyList) {
    DriveList drives{L"E:"};
    GetRemovableDrives(os, drives);
    EXPECT_TRUE(drives.empty());
}

TEST_F(DriveHelperTest, FixedUsbDiskWithShortReplyIsNotListed) {
    SimDrive& d = os.AddDrive(L'G', DRIVE_FIXED);
    d.busType = 7;
    d.propertyReplyBytes = 12;
    DriveList drives;
    GetRemovableDrives(os, drives);
    EXPECT_TRUE(drives.empty());
}

// Before an eject: what the letter of the selected caption holds now, by the list's own rules.
struct LetterStateCase {
    const char* name;
    std::function<void(FakeOs&)> setUp;
    const wchar_t* drive;
    TDriveLetterState expected;
};

class LetterStateTest : public DriveHelperTest,
                        public ::testing::WithParamInterface<LetterStateCase> {};

TEST_P(LetterStateTest, FollowsTheListsRules) {
    GetParam().setUp(os);
    EXPECT_EQ(GetDriveLetterState(os, GetParam().drive), GetParam().expected);
    EXPECT_EQ(os.CountCalls("GetLogicalDrives"), 0) << "one letter, not a scan";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LetterStateTest,
    ::testing::Values(
        LetterStateCase{"RemovableReady", [](FakeOs& os) { os.AddDrive(L'E'); }, L"E:",
                        TDriveLetterState::Offered},
        LetterStateCase{"UsbDisk", [](FakeOs& os) { os.AddDrive(L'E', DRIVE_FIXED).busType = 7; },
                        L"E:", TDriveLetterState::Offered},
        LetterStateCase{"InternalDisk",
                        [](FakeOs& os) { os.AddDrive(L'E', DRIVE_FIXED).busType = 11; }, L"E:",
                        TDriveLetterState::NotOffered},
        LetterStateCase{"NetworkDrive", [](FakeOs& os) { os.AddDrive(L'E', DRIVE_REMOTE); }, L"E:",
                        TDriveLetterState::NotOffered},
        LetterStateCase{"RemovableNotReady", [](FakeOs& os) { os.AddDrive(L'E').ready = false; },
                        L"E:", TDriveLetterState::NotOffered},
        LetterStateCase{"Gone", [](FakeOs&) {}, L"E:", TDriveLetterState::Gone},
        LetterStateCase{"NoDriveName", [](FakeOs& os) { os.AddDrive(L'E'); }, L"E:\\x",
                        TDriveLetterState::NotOffered}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
