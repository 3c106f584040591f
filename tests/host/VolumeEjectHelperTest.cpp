#include "core/VolumeEjectHelper.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <functional>
#include <ostream>

namespace {

struct Report {
    std::wstring message;
    int percent;
    bool operator==(const Report& other) const {
        return message == other.message && percent == other.percent;
    }
};

void PrintTo(const Report& r, std::ostream* out) {
    *out << r.percent << "% " << std::string(r.message.begin(), r.message.end());
}

using Reports = std::vector<Report>;

// The reports of a run, as the user sees them.
const Report kOpening{L"Opening the volume handle...", 10};
const Report kFlushing{L"Flushing file buffers...", 18};
const Report kAttempt[] = {{L"Lock attempt 1 of 5...", 28},
                           {L"Lock attempt 2 of 5...", 36},
                           {L"Lock attempt 3 of 5...", 44},
                           {L"Lock attempt 4 of 5...", 52},
                           {L"Lock attempt 5 of 5...", 60}};
const Report kLocked{L"The volume is now locked.", 60};
const Report kForced{L"Lock retries failed. Continuing because force mode is enabled...", 60};
const Report kDismounting{L"Dismounting the volume...", 75};
const Report kEjecting{L"Requesting media eject...", 90};
const Report kEjected{L"The volume was ejected successfully.", 100};

Reports Join(std::initializer_list<Reports> parts) {
    Reports all;
    for (const Reports& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Reports kAllAttempts{kAttempt[0], kAttempt[1], kAttempt[2], kAttempt[3], kAttempt[4]};
const Reports kTail{kDismounting, kEjecting, kEjected};

constexpr DWORD kWriteProtect = 19;

int Requests(const FakeOs& os, DWORD code) {
    int n = 0;
    for (const SimCall& c : os.calls)
        n += c.function == "DeviceIoControl" && c.argument == std::to_wstring(code) ? 1 : 0;
    return n;
}

struct EjectCase {
    const char* name;
    std::function<void(FakeOs&)> arrange; // on a machine with a removable E:
    bool force;
    bool result;
    Reports reports;
    const wchar_t* error;
    int pauses; // of 500 ms each
    int lockRequests;
    bool dismounted;
    bool ejected;
};

void NoChange(FakeOs&) {}

const EjectCase kEjectCases[] = {
    {"LockedAtTheFirstAttempt", NoChange, false, true,
     Join({{kOpening, kFlushing, kAttempt[0], kLocked}, kTail}), L"", 0, 1, true, true},
    {"HolderLetsGoAfterTwoRefusals", [](FakeOs& os) { os.drives[L'E'].lockRefusals = 2; }, false,
     true, Join({{kOpening, kFlushing, kAttempt[0], kAttempt[1], kAttempt[2], kLocked}, kTail}),
     L"", 2, 3, true, true},
    {"HolderNeverLetsGo", [](FakeOs& os) { os.drives[L'E'].lockRefusals = SimDrive::kForever; },
     false, false, Join({{kOpening, kFlushing}, kAllAttempts}),
     L"FSCTL_LOCK_VOLUME failed (code 5: Access is denied)", 4, 5, false, false},
    {"HolderNeverLetsGoInForceMode",
     [](FakeOs& os) { os.drives[L'E'].lockRefusals = SimDrive::kForever; }, true, true,
     Join({{kOpening, kFlushing}, kAllAttempts, {kForced}, kTail}), L"", 4, 5, true, true},
    {"FlushFailsInsideTheFifthAttempt",
     [](FakeOs& os) {
         os.drives[L'E'].lockRefusals = SimDrive::kForever;
         // The first flush is the one before the lock phase; the sixth is attempt five's.
         os.FailNth("FlushFileBuffers", 6, kWriteProtect);
     },
     false, false, Join({{kOpening, kFlushing}, kAllAttempts}),
     L"FlushFileBuffers failed (code 19: The media is write protected)", 4, 4, false, false},
    {"FlushFailsInEveryAttemptInForceMode",
     [](FakeOs& os) {
         for (int nth = 2; nth <= 6; ++nth)
             os.FailNth("FlushFileBuffers", nth, kWriteProtect);
     },
     true, true, Join({{kOpening, kFlushing}, kAllAttempts, {kForced}, kTail}), L"", 4, 0, true,
     true},
    {"FirstFlushFails",
     [](FakeOs& os) { os.drives[L'E'].flushError = kWriteProtect; },
     true,
     false,
     {kOpening, kFlushing},
     L"FlushFileBuffers failed (code 19: The media is write protected)",
     0,
     0,
     false,
     false},
    {"DismountFails",
     [](FakeOs& os) { os.drives[L'E'].dismountError = ERROR_SHARING_VIOLATION; },
     false,
     false,
     {kOpening, kFlushing, kAttempt[0], kLocked, kDismounting},
     L"FSCTL_DISMOUNT_VOLUME failed (code 32: The process cannot access the file because it is "
     L"being used by another process)",
     0,
     1,
     false,
     false},
    {"MediaEjectFails",
     [](FakeOs& os) { os.drives[L'E'].ejectError = ERROR_NOT_READY; },
     false,
     false,
     {kOpening, kFlushing, kAttempt[0], kLocked, kDismounting, kEjecting},
     L"IOCTL_STORAGE_EJECT_MEDIA failed (code 21: The device is not ready)",
     0,
     1,
     true,
     false},
    {"NoSuchDrive",
     [](FakeOs& os) { os.RemoveDrive(L'E'); },
     false,
     false,
     {kOpening},
     L"Opening the volume handle failed (code 2: The system cannot find the file specified)",
     0,
     0,
     false,
     false},
};

// Records every report, and puts it in the machine's call log too, so the order of reports and
// system calls can be read from one list.
class RecordingTest : public SimTest {
  protected:
    TEjectProgressEvent Recorder() {
        return [this](const std::wstring& message, int percent) {
            reports.push_back({message, percent});
            os.Log("Report", std::to_wstring(percent));
        };
    }

    Reports reports;
};

class EjectVolumeTest : public RecordingTest, public ::testing::WithParamInterface<EjectCase> {
  protected:
    void SetUp() override { Arrange(os); }

    static void Arrange(FakeOs& machine) {
        machine.messages[kWriteProtect] = L"The media is write protected.\r\n";
        machine.AddDrive(L'E');
        GetParam().arrange(machine);
    }
};

TEST_P(EjectVolumeTest, ReportsAndEndsAsTheStepsAllow) {
    const EjectCase& c = GetParam();
    std::wstring error = L"stale";
    EXPECT_EQ(EjectVolume(os, L"E:", c.force, error, Recorder()), c.result);
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(os.sleeps, std::vector<DWORD>(c.pauses, 500));
    EXPECT_EQ(Requests(os, FSCTL_LOCK_VOLUME), c.lockRequests);
    const bool stillThere = os.drives.count(L'E') != 0;
    EXPECT_EQ(stillThere && os.drives[L'E'].dismounted, c.dismounted);
    EXPECT_EQ(stillThere && os.drives[L'E'].mediaEjected, c.ejected);
    // The shell hears of it only when the media went.
    EXPECT_EQ(os.shellNotifications.size(), c.ejected ? 2u : 0u);
}

TEST_P(EjectVolumeTest, ClosesItsHandleOnceAfterTheLastReport) {
    std::wstring error;
    EjectVolume(os, L"E:", GetParam().force, error, Recorder());
    ASSERT_EQ(os.CountCalls("CreateFileW"), 1);
    // Only a run whose open failed ends at the first report; it has nothing to close.
    const bool opened = GetParam().reports.size() > 1;
    EXPECT_EQ(os.CountCalls("CloseHandle"), opened ? 1 : 0);
    if (opened) {
        EXPECT_EQ(os.CallNames({"Report", "CloseHandle"}).back(), "CloseHandle");
    }
}

TEST_P(EjectVolumeTest, AnEmptyCallbackChangesNothingButTheReports) {
    std::wstring error;
    const bool result = EjectVolume(os, L"E:", GetParam().force, error, Recorder());

    FakeOs quiet;
    Arrange(quiet);
    std::wstring quietError = L"stale";
    EXPECT_EQ(EjectVolume(quiet, L"E:", GetParam().force, quietError, TEjectProgressEvent{}),
              result);
    EXPECT_EQ(quietError, error);
    std::vector<std::string> loud;
    for (const std::string& name : os.CallNames())
        if (name != "Report")
            loud.push_back(name);
    EXPECT_EQ(quiet.CallNames(), loud);
    EXPECT_EQ(quiet.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EjectVolumeTest, ::testing::ValuesIn(kEjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

using VolumeEjectTest = RecordingTest;

TEST_F(VolumeEjectTest, TellsTheShellAfterTheMediaEjectAndBeforeTheLastReport) {
    os.AddDrive(L'E');
    std::wstring error;
    ASSERT_TRUE(EjectVolume(os, L"E:", false, error, Recorder()));
    const auto tail = os.CallNames({"Report", "CloseHandle", "SHChangeNotify", "DeviceIoControl"});
    ASSERT_GE(tail.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(tail.end() - 6, tail.end()),
              (std::vector<std::string>{"Report", "DeviceIoControl", "SHChangeNotify",
                                        "SHChangeNotify", "Report", "CloseHandle"}));
    EXPECT_EQ(os.calls[os.calls.size() - 2].argument, L"100");
    ASSERT_EQ(os.shellNotifications.size(), 2u);
    EXPECT_EQ(os.shellNotifications[0],
              std::make_pair(LONG{SHCNE_DRIVEREMOVED}, std::wstring(L"E:\\")));
    EXPECT_EQ(os.shellNotifications[1],
              std::make_pair(LONG{SHCNE_MEDIAREMOVED}, std::wstring(L"E:\\")));
}

TEST_F(VolumeEjectTest, TheNotificationStillNamesADriveWhoseLetterWentWithTheMedia) {
    os.AddDrive(L'E').ejectRemovesLetter = true;
    std::wstring error;
    EXPECT_TRUE(EjectVolume(os, L"E:", false, error, Recorder()));
    EXPECT_EQ(os.drives.count(L'E'), 0u);
    ASSERT_EQ(os.shellNotifications.size(), 2u);
    EXPECT_EQ(os.shellNotifications[1].second, L"E:\\");
}

// The lock lasts as long as the handle: held while the volume is dismounted in normal mode,
// never had in force mode past a holder, gone once the sequence has returned.
TEST_F(VolumeEjectTest, DismountsALockedVolumeUnlessForcedPastTheLock) {
    for (const bool force : {false, true}) {
        FakeOs machine;
        SimDrive& drive = machine.AddDrive(L'E');
        drive.lockRefusals = force ? SimDrive::kForever : 0;
        std::vector<bool> lockedAtDismount;
        std::wstring error;
        EXPECT_TRUE(EjectVolume(machine, L"E:", force, error, [&](const std::wstring&, int p) {
            if (p == 75)
                lockedAtDismount.push_back(machine.VolumeLocked(L'E'));
        }));
        EXPECT_EQ(lockedAtDismount, std::vector<bool>{!force});
        EXPECT_FALSE(machine.VolumeLocked(L'E'));
        EXPECT_EQ(machine.OpenHandleCount(), 0);
    }
}

// Whatever is open on the volume keeps the lock from being had, as on Windows; what is open
// elsewhere, or held by a process that has ended, does not.
struct HolderCase {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    bool locks;
};
YK_PRINT_CASE_BY_NAME(HolderCase)

constexpr DWORD kHolder = 4400;

const HolderCase kHolderCases[] = {
    {"nothing open", [](FakeOs&) {}, true},
    {"a file on the volume",
     [](FakeOs& os) { os.Hold(kHolder, "file", L"\\Device\\HarddiskVolume5\\notes.txt"); }, false},
    {"a folder on the volume",
     [](FakeOs& os) { os.Hold(kHolder, "folder", L"\\Device\\HarddiskVolume5\\Photos"); }, false},
    {"a current folder on the volume",
     [](FakeOs& os) { os.running.at(kHolder).currentFolder = L"E:\\Photos"; }, false},
    {"the root of the volume as current folder",
     [](FakeOs& os) { os.running.at(kHolder).currentFolder = L"e:\\"; }, false},
    {"a file on another volume",
     [](FakeOs& os) { os.Hold(kHolder, "file", L"\\Device\\HarddiskVolume50\\notes.txt"); }, true},
    {"a current folder on another volume",
     [](FakeOs& os) { os.running.at(kHolder).currentFolder = L"F:\\"; }, true},
    {"a holder that has ended",
     [](FakeOs& os) {
         os.Hold(kHolder, "file", L"\\Device\\HarddiskVolume5\\notes.txt");
         os.running.at(kHolder).running = false;
     },
     true},
    {"a pipe that is no disk file",
     [](FakeOs& os) { os.Hold(kHolder, "pipe", L"\\Device\\HarddiskVolume5\\x"); }, true},
};

class VolumeHolderTest : public SimTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(VolumeHolderTest, TheLockFailsWhileAnythingIsOpenOnTheVolume) {
    os.AddDrive(L'E');
    os.AddRunningProcess(kHolder, L"C:\\Tools\\holder.exe");
    GetParam().arrange(os);
    std::wstring error;
    HANDLE volume = OpenVolumeForEject(os, L"E:", error);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << error;
    EXPECT_EQ(LockVolume(os, volume, error), GetParam().locks);
    if (!GetParam().locks) {
        EXPECT_EQ(error, L"FSCTL_LOCK_VOLUME failed (code 5: Access is denied)");
    }
    os.CloseHandle(volume);
}

INSTANTIATE_TEST_SUITE_P(Holders, VolumeHolderTest, ::testing::ValuesIn(kHolderCases),
                         named_case::Name{});

TEST_F(VolumeEjectTest, AFileOfOurOwnOpenOnTheVolumeKeepsTheLockFromBeingHad) {
    os.AddDrive(L'E');
    os.PutFile(L"E:\\notes.txt", "x");
    HANDLE file = os.CreateFileW(L"E:\\notes.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::wstring error;
    EXPECT_FALSE(EjectVolume(os, L"E:", false, error, Recorder()));
    EXPECT_EQ(error, L"FSCTL_LOCK_VOLUME failed (code 5: Access is denied)");
    os.CloseHandle(file);
    EXPECT_TRUE(EjectVolume(os, L"E:", false, error, Recorder())) << error;
}

TEST_F(VolumeEjectTest, PausesOnTheSimulatedClockOnlyBetweenAttempts) {
    os.AddDrive(L'E').lockRefusals = SimDrive::kForever;
    const DWORD start = os.GetTickCount();
    std::wstring error;
    EXPECT_FALSE(EjectVolume(os, L"E:", false, error, Recorder()));
    EXPECT_EQ(os.TotalSleptMs(), 2000u);
    EXPECT_EQ(os.GetTickCount() - start, 2000u);
    // Each pause follows a refused lock of attempts one to four; none follows the fifth.
    const auto steps = os.CallNames({"Sleep", "Report"});
    EXPECT_EQ(steps.back(), "Report");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "Sleep"), 4);
}

TEST_F(VolumeEjectTest, ALowerCaseNameWithABackslashIsTheSameDrive) {
    os.AddDrive(L'E');
    std::wstring error;
    ASSERT_TRUE(EjectVolume(os, L" e:\\", false, error, Recorder()));
    Reports lower = reports;

    FakeOs upperOs;
    upperOs.AddDrive(L'E');
    Reports upper;
    std::wstring upperError;
    ASSERT_TRUE(EjectVolume(upperOs, L"E:", false, upperError, [&](const std::wstring& m, int p) {
        upper.push_back({m, p});
    }));
    EXPECT_EQ(lower, upper);
    ASSERT_EQ(os.opens.size(), 1u);
    EXPECT_EQ(os.opens[0].path, L"\\\\.\\E:");
    EXPECT_EQ(os.shellNotifications, upperOs.shellNotifications);
}

TEST_F(VolumeEjectTest, OpensTheVolumeForReadingAndWritingSharedAndExisting) {
    os.AddDrive(L'E');
    std::wstring error;
    ASSERT_TRUE(EjectVolume(os, L"E:", false, error, Recorder()));
    ASSERT_EQ(os.opens.size(), 1u);
    const SimOpen& open = os.opens[0];
    EXPECT_EQ(open.access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(open.share, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(open.disposition, OPEN_EXISTING);
    EXPECT_EQ(open.flags, 0u);
    EXPECT_FALSE(open.security);
    EXPECT_FALSE(open.templateFile);
}

struct FlushCase {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    bool result;
    const wchar_t* error;
    int flushes;
};

const FlushCase kFlushCases[] = {
    {"Flushes", [](FakeOs&) {}, true, L"", 1},
    {"FlushFails", [](FakeOs& os) { os.drives[L'E'].flushError = ERROR_NOT_READY; }, false,
     L"FlushFileBuffers failed (code 21: The device is not ready)", 1},
    {"MayNotOpenForWriting", [](FakeOs& os) { os.drives[L'E'].writeAccess = false; }, false,
     L"Opening the volume handle failed (code 5: Access is denied)", 0},
    {"NoSuchDrive", [](FakeOs& os) { os.RemoveDrive(L'E'); }, false,
     L"Opening the volume handle failed (code 2: The system cannot find the file specified)", 0},
};

class FlushVolumeByDriveTest : public SimTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushVolumeByDriveTest, OpensFlushesAndCloses) {
    os.AddDrive(L'E');
    GetParam().arrange(os);
    std::wstring error = L"stale";
    EXPECT_EQ(FlushVolumeByDrive(os, L"e:\\", error), GetParam().result);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(os.CountCalls("FlushFileBuffers"), GetParam().flushes);
    ASSERT_EQ(os.opens.size(), 1u);
    EXPECT_EQ(os.opens[0].path, L"\\\\.\\E:");
    EXPECT_EQ(os.opens[0].access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(os.CountCalls("DeviceIoControl"), 0); // a flush, nothing more
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushVolumeByDriveTest, ::testing::ValuesIn(kFlushCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a process without administrator rights: the volume opens for reading only

const Report kLeftToLock{L"This user may not write to the volume: the flush is left to the lock.",
                         18};
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

struct RestrictedCase {
    const char* name;
    std::function<void(FakeOs&)> arrange; // on a machine with a removable E:, not elevated
    bool force;
    bool result;
    Reports reports;
    const wchar_t* error;
    DWORD failureCode;
    std::vector<DWORD> opens; // the access of every open, in order
    int pauses;
    int lockRequests;
    bool ejected;
};

const RestrictedCase kRestrictedCases[] = {
    {"EjectsThroughAReadOnlyHandle",
     NoChange,
     false,
     true,
     Join({{kOpening, kLeftToLock, kAttempt[0], kLocked}, kTail}),
     L"",
     0,
     {kReadWrite, GENERIC_READ},
     0,
     1,
     true},
    {"HolderLetsGoAfterTwoRefusals",
     [](FakeOs& os) { os.drives[L'E'].lockRefusals = 2; },
     false,
     true,
     Join({{kOpening, kLeftToLock, kAttempt[0], kAttempt[1], kAttempt[2], kLocked}, kTail}),
     L"",
     0,
     {kReadWrite, GENERIC_READ},
     2,
     3,
     true},
    // A held volume fails as it does for anyone, and its refused lock is no want of rights.
    {"HeldVolumeFailsAtTheLock",
     [](FakeOs& os) { os.drives[L'E'].lockRefusals = SimDrive::kForever; },
     false,
     false,
     Join({{kOpening, kLeftToLock}, kAllAttempts}),
     L"FSCTL_LOCK_VOLUME failed (code 5: Access is denied)",
     0,
     {kReadWrite, GENERIC_READ},
     4,
     5,
     false},
    {"HeldVolumeInForceMode",
     [](FakeOs& os) { os.drives[L'E'].lockRefusals = SimDrive::kForever; },
     true,
     true,
     Join({{kOpening, kLeftToLock}, kAllAttempts, {kForced}, kTail}),
     L"",
     0,
     {kReadWrite, GENERIC_READ},
     4,
     5,
     true},
    {"NotEvenReadable",
     [](FakeOs& os) {
         os.drives[L'E'].openable = false;
         os.drives[L'E'].openError = ERROR_ACCESS_DENIED;
     },
     false,
     false,
     {kOpening},
     L"Opening the volume handle failed (code 5: Access is denied)",
     ERROR_ACCESS_DENIED,
     {kReadWrite, GENERIC_READ},
     0,
     0,
     false},
    // Only access denied means "may not write": any other refusal is the eject's answer.
    {"OtherOpenFailureIsNotRetried",
     [](FakeOs& os) {
         os.drives[L'E'].openable = false;
         os.drives[L'E'].openError = ERROR_SHARING_VIOLATION;
     },
     false,
     false,
     {kOpening},
     L"Opening the volume handle failed (code 32: The process cannot access the file because it "
     L"is being used by another process)",
     ERROR_SHARING_VIOLATION,
     {kReadWrite},
     0,
     0,
     false},
    {"DismountRefused",
     [](FakeOs& os) { os.drives[L'E'].dismountError = ERROR_ACCESS_DENIED; },
     false,
     false,
     {kOpening, kLeftToLock, kAttempt[0], kLocked, kDismounting},
     L"FSCTL_DISMOUNT_VOLUME failed (code 5: Access is denied)",
     ERROR_ACCESS_DENIED,
     {kReadWrite, GENERIC_READ},
     0,
     1,
     false},
};
YK_PRINT_CASE_BY_NAME(RestrictedCase)

class RestrictedEjectTest : public RecordingTest,
                            public ::testing::WithParamInterface<RestrictedCase> {
  protected:
    void SetUp() override {
        os.elevated = false;
        os.AddDrive(L'E');
        GetParam().arrange(os);
    }
};

TEST_P(RestrictedEjectTest, LeavesTheFlushToTheLockAndGoesOn) {
    const RestrictedCase& c = GetParam();
    std::wstring error = L"stale";
    DWORD code = 99;
    EXPECT_EQ(EjectVolume(os, L"E:", c.force, error, Recorder(), &code), c.result);
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(code, c.failureCode);
    std::vector<DWORD> opens;
    for (const SimOpen& open : os.opens)
        opens.push_back(open.access);
    EXPECT_EQ(opens, c.opens);
    // Nothing is flushed through a handle that may not write; the pauses stay as they are.
    EXPECT_EQ(os.CountCalls("FlushFileBuffers"), 0);
    EXPECT_EQ(os.sleeps, std::vector<DWORD>(c.pauses, 500));
    EXPECT_EQ(Requests(os, FSCTL_LOCK_VOLUME), c.lockRequests);
    EXPECT_EQ(os.drives[L'E'].mediaEjected, c.ejected);
    EXPECT_EQ(os.shellNotifications.size(), c.ejected ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestrictedEjectTest, ::testing::ValuesIn(kRestrictedCases),
                         named_case::Name());

TEST_F(VolumeEjectTest, AnElevatedProcessStillFlushesThroughAHandleThatMayWrite) {
    os.AddDrive(L'E');
    std::wstring error;
    DWORD code = 99;
    ASSERT_TRUE(EjectVolume(os, L"E:", false, error, Recorder(), &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(reports[1], kFlushing);
    // Once before the lock phase and once in the attempt that got the lock.
    EXPECT_EQ(os.CountCalls("FlushFileBuffers"), 2);
    ASSERT_EQ(os.opens.size(), 1u);
    EXPECT_EQ(os.opens[0].access, kReadWrite);
}

TEST_F(VolumeEjectTest, FlushByDriveOfARestrictedUserFailsAtTheOpenWithItsCode) {
    os.elevated = false;
    os.AddDrive(L'E');
    std::wstring error;
    DWORD code = 0;
    EXPECT_FALSE(FlushVolumeByDrive(os, L"E:", error, &code));
    EXPECT_EQ(error, L"Opening the volume handle failed (code 5: Access is denied)");
    EXPECT_EQ(code, ERROR_ACCESS_DENIED);
    ASSERT_EQ(os.opens.size(), 1u); // no retry for reading: a flush needs a handle that may write
    EXPECT_EQ(os.CountCalls("FlushFileBuffers"), 0);
}

TEST_F(VolumeEjectTest, FlushByDriveHandsOnTheFlushsCode) {
    os.AddDrive(L'E').flushError = ERROR_NOT_READY;
    std::wstring error;
    DWORD code = 0;
    EXPECT_FALSE(FlushVolumeByDrive(os, L"E:", error, &code));
    EXPECT_EQ(code, ERROR_NOT_READY);
    os.drives[L'E'].flushError = 0;
    EXPECT_TRUE(FlushVolumeByDrive(os, L"E:", error, &code));
    EXPECT_EQ(code, 0u) << "a success leaves no code behind";
}

} // namespace
