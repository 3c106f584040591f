/*
 * Runs the volume and device-path probes against the simulated system in `os` and checks what they
 * return, what they write to their outputs and which error text they give. A test first adds
 * drives or interfaces to the fake, then calls a probe, and where it matters reads back the
 * recorded opens and calls. Outputs are often preloaded with a wrong value such as 99 or "stale",
 * so a probe that leaves them untouched is noticed. The overlap check at the end works on plain
 * lists and needs no simulated system.
 */
#include "core/SystemBlockersHelper.h"
#include "platform/Handles.h"
#include "sim/SimTest.h"

#include <functional>

namespace {

// The ending expected when a path does not exist; the tests put the text of the failing step in
// front of it.
const wchar_t* const kNoSuchFile = L"(code 2: The system cannot find the file specified)";

class ProbesTest : public SimTest {
  protected:
    // Registered with a full stop and a line break, while kMoreData expects neither, so the error
    // formatting has to trim both. A derived fixture with its own SetUp must call this one, or the
    // text for code 234 is not set up.
    void SetUp() override { os.messages[ERROR_MORE_DATA] = L"More data is available.\r\n"; }
};

TEST_F(ProbesTest, OpenVolumeHandleOpensTheVolumeWithTheAccessAsked) {
    os.AddDrive(L'E');
    std::wstring error = L"stale";
    // The lower-case letter and the trailing backslash are deliberate input: both must be
    // normalised, so that "e:\" is opened as "\\.\E:". With the backslash kept, Windows would take
    // the path as the root directory and not as the volume.
    UniqueHandle volume(os, OpenVolumeHandle(os, L"e:\\", GENERIC_READ, error));
    EXPECT_TRUE(volume);
    EXPECT_EQ(error, L"");
    ASSERT_EQ(os.opens.size(), 1u);
    EXPECT_EQ(os.opens[0].path, L"\\\\.\\E:");
    EXPECT_EQ(os.opens[0].access, GENERIC_READ);
    // A mounted volume is normally in use by others, so the open has to share both reading and
    // writing.
    EXPECT_EQ(os.opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(os.opens[0].disposition, OPEN_EXISTING);
    EXPECT_EQ(os.opens[0].flags, 0u);
    EXPECT_FALSE(os.opens[0].security || os.opens[0].templateFile);
}

// Every probe that takes a drive name fails the same way on a letter that is not there, and
// leaves its outputs reset.
TEST_F(ProbesTest, EveryDriveProbeFailsAtTheOpenOnAMissingLetter) {
    const std::wstring expected = std::wstring(L"Opening the volume handle failed ") + kNoSuchFile;
    std::wstring error = L"stale";
    EXPECT_EQ(OpenVolumeHandle(os, L"Q:", 0, error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, expected);

    // Starts as true so that the false expected below can only come from the probe resetting it.
    bool dirty = true;
    error = L"stale";
    EXPECT_FALSE(IsVolumeDirty(os, L"Q:", dirty, error));
    EXPECT_FALSE(dirty);
    EXPECT_EQ(error, expected);

    DWORD disk = 7;
    error = L"stale";
    EXPECT_FALSE(ResolveVolumeDiskNumber(os, L"Q:", disk, error));
    EXPECT_EQ(disk, 0u);
    EXPECT_EQ(error, expected);
}

struct DirtyCase {
    DWORD flags;
    bool dirty;
};

class IsVolumeDirtyTest : public ProbesTest, public ::testing::WithParamInterface<DirtyCase> {};

TEST_P(IsVolumeDirtyTest, ReadsOnlyBitZero) {
    os.AddDrive(L'E').dirtyFlags = GetParam().flags;
    // Starts as the opposite of the expected answer, so the probe has to write the output in each
    // case.
    bool dirty = !GetParam().dirty;
    std::wstring error = L"stale";
    EXPECT_TRUE(IsVolumeDirty(os, L"E:", dirty, error));
    EXPECT_EQ(dirty, GetParam().dirty);
    EXPECT_EQ(error, L"");
    // Reading the flag needs no more than read access.
    ASSERT_EQ(os.opens.size(), 1u);
    EXPECT_EQ(os.opens[0].access, GENERIC_READ);
}

// The values 2 and 0xFFFFFFFE are nonzero but have bit 0 clear, so a plain test for nonzero would
// wrongly call them dirty. 3 and 0x80000001 show that other bits do not hide a set bit 0.
INSTANTIATE_TEST_SUITE_P(Cases, IsVolumeDirtyTest,
                         ::testing::Values(DirtyCase{0, false}, DirtyCase{1, true},
                                           DirtyCase{2, false}, DirtyCase{3, true},
                                           DirtyCase{0xFFFFFFFEu, false},
                                           DirtyCase{0x80000001u, true}));

TEST_F(ProbesTest, IsVolumeDirtyReportsAFailedRequestAsNotDirty) {
    os.AddDrive(L'E').dirtyFlags = 1;
    // The drive is dirty, but the request that would tell so fails. A false in `dirty` therefore
    // means "clean" only when the probe itself returned true.
    os.FailNth("DeviceIoControl", 1, ERROR_INVALID_FUNCTION);
    bool dirty = true;
    std::wstring error;
    EXPECT_FALSE(IsVolumeDirty(os, L"E:", dirty, error));
    EXPECT_FALSE(dirty);
    EXPECT_EQ(error, L"FSCTL_IS_VOLUME_DIRTY failed (code 1: Incorrect function)");
}

// Builds consecutive disk numbers: Numbers(170, 10) gives 10 to 179. A count of 0 gives an empty
// list.
std::vector<DWORD> Numbers(DWORD count, DWORD first) {
    std::vector<DWORD> list;
    for (DWORD i = 0; i < count; ++i)
        list.push_back(first + i);
    return list;
}

struct ExtentsCase {
    const char* name;
    std::vector<DWORD> extents;        // what the volume lies on
    std::optional<DWORD> claimedCount; // a faulty reply's count
    // Kept apart from resolveError because the two probes can disagree: with no extents, reading
    // the list succeeds and returns it empty, while resolving it to one disk fails.
    bool read;                         // GetVolumeDiskNumbers succeeds
    const wchar_t* resolveError;       // empty when ResolveVolumeDiskNumber succeeds
};

// Expected both when the extents outgrow the buffer and when the reply claims more extents than it
// holds.
const wchar_t* const kMoreData =
    L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed (code 234: More data is available)";

// The limit follows from the sizes: 8 + 170 * 24 = 4088 bytes still fit in 4096, while 171 extents
// need 4112. The order and the duplicates of the reply must survive, since resolving takes the
// first entry: {3, 1} resolves to disk 3.
const ExtentsCase kExtentsCases[] = {
    {"OneDisk", {4}, {}, true, L""},
    {"TwoDisksInReplyOrder", {3, 1}, {}, true, L""},
    {"DuplicatesKept", {2, 2, 5}, {}, true, L""},
    {"NoExtents", {}, {}, true, L"No disk extent was reported for the selected drive."},
    // 4096 bytes hold the 8-byte head and 170 extents of 24 bytes.
    {"AsManyAsFit", Numbers(170, 10), {}, true, L""},
    {"OneTooManyToFit", Numbers(171, 10), {}, false, kMoreData},
    {"CountBeyondTheBuffer", {1}, 171u, false, kMoreData},
    // A count over what the reply holds: the missing extents are no disk 0.
    {"CountBeyondTheReply", {1}, 2u, false, kMoreData},
    {"CountWithoutExtents", {}, 1u, false, kMoreData},
};

class DiskExtentsTest : public ProbesTest, public ::testing::WithParamInterface<ExtentsCase> {};

TEST_P(DiskExtentsTest, ReadsTheDisksOfTheVolume) {
    const ExtentsCase& c = GetParam();
    SimDrive& drive = os.AddDrive(L'E');
    drive.extentDisks = c.extents;
    drive.claimedExtentCount = c.claimedCount;

    std::wstring openError;
    UniqueHandle volume(os, OpenVolumeHandle(os, L"E:", 0, openError));
    ASSERT_TRUE(volume) << std::string(openError.begin(), openError.end());
    // The 99 must be gone afterwards in both branches: on success the list is replaced, not
    // appended to, and on failure it is emptied.
    DiskNumberList disks{99};
    std::wstring error = L"stale";
    EXPECT_EQ(GetVolumeDiskNumbers(os, volume.Get(), disks, error), c.read);
    if (c.read) {
        EXPECT_EQ(disks, c.extents);
        EXPECT_EQ(error, L"");
    } else {
        EXPECT_TRUE(disks.empty());
        EXPECT_EQ(error, kMoreData);
    }
    volume.Close();

    DWORD disk = 99;
    error = L"stale";
    // An empty expected text stands for success, so the table needs no second flag. Where reading
    // the list fails, resolving is expected to pass on the same text unchanged.
    const bool resolved = std::wstring(c.resolveError).empty();
    EXPECT_EQ(ResolveVolumeDiskNumber(os, L"e:", disk, error), resolved);
    EXPECT_EQ(error, c.resolveError);
    // The first extent is read only when resolving should succeed, which keeps front() away from
    // the empty lists in the table.
    EXPECT_EQ(disk, resolved ? c.extents.front() : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskExtentsTest, ::testing::ValuesIn(kExtentsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbesTest, ResolveAsksWithoutAccessAndClosesItsHandle) {
    os.AddDrive(L'E').extentDisks = {6};
    DWORD disk = 0;
    std::wstring error;
    EXPECT_TRUE(ResolveVolumeDiskNumber(os, L"E:", disk, error));
    ASSERT_EQ(os.opens.size(), 1u);
    // Asking where a volume lies needs no access right, and on Windows this avoids the
    // administrator rights that reading a volume directly would demand.
    EXPECT_EQ(os.opens[0].access, 0u);
    EXPECT_EQ(os.CountCalls("CloseHandle"), 1);
}

TEST_F(ProbesTest, ResolveReportsAFailedExtentsRequest) {
    os.AddDrive(L'E');
    os.FailNth("DeviceIoControl", 1, ERROR_INVALID_FUNCTION);
    DWORD disk = 5;
    std::wstring error;
    EXPECT_FALSE(ResolveVolumeDiskNumber(os, L"E:", disk, error));
    EXPECT_EQ(disk, 0u);
    EXPECT_EQ(error, L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed (code 1: Incorrect function)");
}

// Device paths as the Plug and Play eject finds them: a stick's volume and disk interfaces, a
// disk without a number, a volume interface that answers no extents request, one that cannot be
// opened.
class DevicePathTest : public ProbesTest {
  protected:
    void SetUp() override {
        // The base setup runs first because it registers the message text that this override would
        // otherwise drop.
        ProbesTest::SetUp();
        stick = os.AddUsbStick(L'E', 2);
        const DEVINST other = os.AddDevNode(0);
        // Without a value the device-number request fails with code 1, which differs from
        // answering with disk 0.
        os.AddDiskInterface(other, L"\\\\?\\scsi#disk#nonumber", 0).deviceNumber.reset();
        // Resetting the list makes the request itself fail; leaving it empty would be a successful
        // answer with no disks.
        os.AddVolumeInterface(other, L"\\\\?\\storage#volume#noextents", {}).extentDisks.reset();
        os.AddVolumeInterface(other, L"\\\\?\\storage#volume#locked", {2}).openable = false;
    }
    SimUsbStick stick;
};

TEST_F(DevicePathTest, TheStickVolumeAndItsDiskShareTheirNumber) {
    DiskNumberList volumeDisks;
    std::wstring error = L"stale";
    ASSERT_TRUE(GetDevicePathDiskNumbers(os, stick.volumePath, volumeDisks, error));
    EXPECT_EQ(error, L"");
    DiskNumberList driveDisks;
    UniqueHandle volume(os, OpenVolumeHandle(os, L"E:", 0, error));
    ASSERT_TRUE(GetVolumeDiskNumbers(os, volume.Get(), driveDisks, error));
    volume.Close();
    DWORD diskNumber = 0;
    ASSERT_TRUE(GetDevicePathDeviceNumber(os, stick.diskPath, diskNumber, error));
    EXPECT_EQ(diskNumber, 2u);
    EXPECT_TRUE(DiskNumbersOverlap(driveDisks, volumeDisks));
    EXPECT_TRUE(DiskNumbersOverlap(driveDisks, {diskNumber}));
    // Disk 3 is not in the list, which shows that the overlap found above depends on the number.
    EXPECT_FALSE(DiskNumbersOverlap(driveDisks, {diskNumber + 1}));
    // Asking opens every path without any access right.
    for (const SimOpen& open : os.opens)
        EXPECT_EQ(open.access, 0u) << std::string(open.path.begin(), open.path.end());
}

TEST_F(DevicePathTest, FailuresNameTheStepAndResetTheOutputs) {
    const std::wstring incorrect = L"(code 1: Incorrect function)";
    const std::wstring notFound = kNoSuchFile;
    const std::wstring denied = L"(code 5: Access is denied)";
    const std::wstring noExtents = L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed " + incorrect;
    const std::wstring noNumber = L"IOCTL_STORAGE_GET_DEVICE_NUMBER failed " + incorrect;
    const struct {
        std::wstring path;
        std::wstring disksError;  // GetDevicePathDiskNumbers
        std::wstring numberError; // GetDevicePathDeviceNumber
    } cases[] = {
        {L"\\\\?\\usb#gone", L"Opening the device path failed " + notFound,
         L"Opening the disk device path failed " + notFound},
        {L"\\\\?\\storage#volume#locked", L"Opening the device path failed " + denied,
         L"Opening the disk device path failed " + denied},
        {L"\\\\?\\scsi#disk#nonumber", noExtents, noNumber},
        {L"\\\\?\\storage#volume#noextents", noExtents, noNumber},
    };
    // The first two paths fail at the open and the last two at the request, so the text must tell
    // these steps apart. The two probes also word the failed open differently.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        DiskNumberList disks{9};
        std::wstring error = L"stale";
        EXPECT_FALSE(GetDevicePathDiskNumbers(os, c.path, disks, error));
        EXPECT_TRUE(disks.empty());
        EXPECT_EQ(error, c.disksError);
        DWORD number = 9;
        error = L"stale";
        EXPECT_FALSE(GetDevicePathDeviceNumber(os, c.path, number, error));
        // 0 is a real disk number too, so callers must go by the returned false and not by this
        // value.
        EXPECT_EQ(number, 0u);
        EXPECT_EQ(error, c.numberError);
    }
}

// A device-number reply that stops before the number is no answer: read on, it would name
// disk 0, the system disk, as the stick's.
TEST_F(DevicePathTest, AShortDeviceNumberReplyIsAFailure) {
    os.messages[ERROR_INVALID_DATA] = L"The data is invalid.\r\n";
    // The number occupies bytes 4 to 7 of the reply, after the device type. So 0 bytes hold
    // nothing, 4 hold the type alone, and 7 lack the last byte of the number.
    for (const std::size_t bytes : {0u, 4u, 7u}) {
        SCOPED_TRACE(bytes);
        os.rawControlReplies[IOCTL_STORAGE_GET_DEVICE_NUMBER] = std::string(bytes, '\x05');
        DWORD number = 9;
        std::wstring error;
        EXPECT_FALSE(GetDevicePathDeviceNumber(os, stick.diskPath, number, error));
        EXPECT_EQ(number, 0u);
        EXPECT_EQ(error, L"IOCTL_STORAGE_GET_DEVICE_NUMBER failed (code 13: The data is invalid)");
    }
    // Eight bytes just reach the end of the number and are enough, although the partition number
    // that follows is absent. Four bytes of 5 read as 0x05050505.
    os.rawControlReplies[IOCTL_STORAGE_GET_DEVICE_NUMBER] = std::string(8, '\x05');
    DWORD number = 9;
    std::wstring error = L"stale";
    EXPECT_TRUE(GetDevicePathDeviceNumber(os, stick.diskPath, number, error));
    EXPECT_EQ(number, 0x05050505u);
    EXPECT_EQ(error, L"");
}

struct OverlapCase {
    DiskNumberList first;
    DiskNumberList second;
    bool overlap;
};

class DiskNumbersOverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(DiskNumbersOverlapTest, FindsACommonNumber) {
    EXPECT_EQ(DiskNumbersOverlap(GetParam().first, GetParam().second), GetParam().overlap);
    // Swapping the lists must not change the answer.
    EXPECT_EQ(DiskNumbersOverlap(GetParam().second, GetParam().first), GetParam().overlap);
}

// An empty list overlaps with nothing, not even another empty one. Disk 0 counts like other
// numbers, repeated entries do no harm, and a match in the last position, the 7, is still found.
INSTANTIATE_TEST_SUITE_P(Cases, DiskNumbersOverlapTest,
                         ::testing::Values(OverlapCase{{}, {}, false}, OverlapCase{{}, {1}, false},
                                           OverlapCase{{1}, {1}, true},
                                           OverlapCase{{1, 2}, {3, 2}, true},
                                           OverlapCase{{1, 2}, {3, 4}, false},
                                           OverlapCase{{0}, {0, 0}, true},
                                           OverlapCase{{5, 6, 7}, {8, 9, 7}, true}));

} // namespace
