// Rights: the process's elevation, the codes that mean rights were missing, the code each
// operation hands back when it fails, and the request that starts the program as administrator.
#include "core/Elevation.h"
#include "core/SystemBlockersHelper.h"
#include "host/NamedCase.h"
#include "sim/SimTest.h"

#include <functional>

namespace {

const std::wstring kInterpreter = L"C:\\Windows\\system32\\cmd.exe";

std::wstring Cmd(const std::wstring& arguments) {
    return L"\"" + kInterpreter + L"\" " + arguments;
}

using ElevationTest = SimTest;

// ---- the simulated machine's model of a process with and without administrator rights

TEST_F(ElevationTest, ARestrictedProcessMayReadAVolumeButNotWriteIt) {
    os.elevated = false;
    os.AddDrive(L'E');
    const HANDLE writable =
        os.CreateFileW(L"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writable, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os.GetLastError(), ERROR_ACCESS_DENIED);
    const HANDLE readable =
        os.CreateFileW(L"\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readable, INVALID_HANDLE_VALUE);
    // What a read-only handle allows: the lock and the media eject, not a flush.
    DWORD returned = 0;
    EXPECT_FALSE(os.FlushFileBuffers(readable));
    EXPECT_TRUE(os.DeviceIoControl(readable, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned,
                                   nullptr));
    EXPECT_TRUE(os.DeviceIoControl(readable, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0,
                                   &returned, nullptr));
    os.CloseHandle(readable);
}

TEST_F(ElevationTest, AnElevatedProcessMayWriteAVolume) {
    os.AddDrive(L'E');
    const HANDLE writable =
        os.CreateFileW(L"\\\\.\\E:", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writable, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(os.FlushFileBuffers(writable));
    os.CloseHandle(writable);
}

TEST_F(ElevationTest, ARestrictedProcessMayQueryAServiceButNotStopIt) {
    os.elevated = false;
    os.AddService(L"WSearch", SERVICE_RUNNING);
    const SC_HANDLE manager = os.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(os.OpenServiceW(manager, L"WSearch", SERVICE_STOP | SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(os.GetLastError(), ERROR_ACCESS_DENIED);
    const SC_HANDLE query = os.OpenServiceW(manager, L"WSearch", SERVICE_QUERY_STATUS);
    EXPECT_NE(query, nullptr);
    os.CloseServiceHandle(query);
    os.CloseServiceHandle(manager);
}

// ---- IsProcessElevated

TEST_F(ElevationTest, TheTokenTellsWhetherTheProcessIsElevated) {
    for (const bool elevated : {true, false}) {
        os.elevated = elevated;
        EXPECT_EQ(IsProcessElevated(os), elevated);
    }
    // Asked of this process's own token, for querying only; the token is closed again (the
    // leak check at the end of the test).
    EXPECT_EQ(os.tokenOpens, 2);
    EXPECT_EQ(os.CountCalls("GetCurrentProcess"), 2);
    for (const auto& [number, handle] : os.handles)
        EXPECT_NE(handle.kind, "token");
}

TEST_F(ElevationTest, AnUnreadableTokenCountsAsNotElevated) {
    os.FailNth("OpenProcessToken", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(IsProcessElevated(os));
    os.FailNth("GetTokenInformation", 1, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(IsProcessElevated(os));
    EXPECT_EQ(os.OpenHandleCount(), 0) << "the token is closed also when it cannot be read";
}

// ---- IsMissingRightsCode

TEST(MissingRightsCodeTest, OnlyAccessDeniedAndElevationRequired) {
    EXPECT_TRUE(IsMissingRightsCode(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsMissingRightsCode(ERROR_ELEVATION_REQUIRED));
    const DWORD others[] = {0, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND,
                            ERROR_SHARING_VIOLATION, ERROR_CANCELLED, 0xFFFFFFFFu};
    for (const DWORD other : others)
        EXPECT_FALSE(IsMissingRightsCode(other)) << other;
}

// ---- the code each operation hands back

struct CodeCase {
    const char* name;
    std::function<void(FakeOs&)> arrange;
    std::function<bool(FakeOs&, std::wstring&, DWORD*)> call;
    DWORD code;
};
YK_PRINT_CASE_BY_NAME(CodeCase)

bool Fsutil(FakeOs& os, std::wstring& error, DWORD* code) {
    return FsutilDismountVolumeEx(os, L"E:", error, code);
}
bool Diskpart(FakeOs& os, std::wstring& error, DWORD* code) {
    return DiskpartOfflineVolumeEx(os, L"E:", error, code);
}
bool StopSearch(FakeOs& os, std::wstring& error, DWORD* code) {
    return StopWindowsSearch(os, error, code);
}

const std::wstring kFsutil = Cmd(L"/D /C fsutil volume dismount E:\\");
const std::wstring kDiskpart =
    Cmd(L"/D /C \"(echo select volume E&echo offline volume)|diskpart\"");

const CodeCase kCodeCases[] = {
    {"FsutilExitCodeIsHandedOn", [](FakeOs& os) { os.AddProgram(kFsutil, 5); }, Fsutil,
     ERROR_ACCESS_DENIED},
    {"FsutilOtherExitCode", [](FakeOs& os) { os.AddProgram(kFsutil, 1); }, Fsutil, 1},
    {"FsutilThatCannotStart",
     [](FakeOs& os) { os.FailNth("CreateProcessW", 1, ERROR_ELEVATION_REQUIRED); }, Fsutil,
     ERROR_ELEVATION_REQUIRED},
    {"FsutilWithANameThatIsNoDrive", [](FakeOs&) {},
     [](FakeOs& os, std::wstring& error, DWORD* code) {
         return FsutilDismountVolumeEx(os, L"1:", error, code);
     },
     0},
    {"DiskpartRefusedToAProcessNotElevated",
     [](FakeOs& os) { os.AddProgram(kDiskpart, ERROR_ELEVATION_REQUIRED); }, Diskpart,
     ERROR_ELEVATION_REQUIRED},
    {"DiskpartOtherExitCode", [](FakeOs& os) { os.AddProgram(kDiskpart, 2); }, Diskpart, 2},
    {"SearchMayNotBeStoppedWithoutRights",
     [](FakeOs& os) {
         os.elevated = false;
         os.AddService(L"WSearch", SERVICE_RUNNING);
     },
     StopSearch, ERROR_ACCESS_DENIED},
    {"SearchStopRequestRefused",
     [](FakeOs& os) { os.AddService(L"WSearch", SERVICE_RUNNING).controlError = 1051; }, StopSearch,
     1051},
    {"SearchManagerRefused",
     [](FakeOs& os) { os.FailNth("OpenSCManagerW", 1, ERROR_ACCESS_DENIED); }, StopSearch,
     ERROR_ACCESS_DENIED},
    {"SearchThatNeverStopsTimesOutWithoutACode",
     [](FakeOs& os) { os.AddService(L"WSearch", SERVICE_RUNNING).stopTakesMs = INFINITE; },
     StopSearch, 0},
};

class FailureCodeTest : public SimTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(FailureCodeTest, AFailureHandsOnTheCodeOfTheCallThatFailed) {
    os.AddDrive(L'E');
    GetParam().arrange(os);
    std::wstring error;
    DWORD code = 12345;
    EXPECT_FALSE(GetParam().call(os, error, &code));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(code, GetParam().code);
    // The code is only handed out: the same call without one fails with the same text.
    FakeOs again;
    again.AddDrive(L'E');
    GetParam().arrange(again);
    std::wstring sameError;
    EXPECT_FALSE(GetParam().call(again, sameError, nullptr));
    EXPECT_EQ(sameError, error);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureCodeTest, ::testing::ValuesIn(kCodeCases),
                         named_case::Name());

TEST_F(ElevationTest, ASuccessLeavesTheCodeAtZero) {
    os.AddProgram(kFsutil, 0);
    DWORD code = 12345;
    std::wstring error;
    EXPECT_TRUE(FsutilDismountVolumeEx(os, L"E:", error, &code));
    EXPECT_EQ(code, 0u);
}

// ---- StartElevatedInstance

const std::wstring kProgram = L"C:\\Program Files\\Yankstick\\yankstick.exe";
const HWND kOwner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4242));

TEST_F(ElevationTest, StartsTheProgramsOwnFileWithRunasAndTheArguments) {
    os.AddProgram(kProgram + L" --force-eject E:", 0);
    std::wstring error = L"stale";
    DWORD code = 12345;
    EXPECT_TRUE(StartElevatedInstance(os, kOwner, L"--force-eject E:", error, &code));
    EXPECT_EQ(error, L"");
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(os.processes.size(), 1u);
    const FakeOs::SimProcess& request = os.processes[0];
    EXPECT_TRUE(request.viaShellExecute);
    EXPECT_EQ(request.verb, L"runas");
    EXPECT_EQ(request.file, kProgram);
    EXPECT_EQ(request.parameters, L"--force-eject E:");
    EXPECT_EQ(request.directory, L"");
    EXPECT_EQ(request.mask, SEE_MASK_NOASYNC) << "no process handle is kept";
    EXPECT_EQ(request.show, SW_SHOWNORMAL);
    EXPECT_EQ(request.owner, kOwner);
}

TEST_F(ElevationTest, ADeclinedConsentFailsWithItsCode) {
    os.AddProgram(kProgram + L" --eject E:", 0);
    os.shellExecuteError = ERROR_CANCELLED;
    std::wstring error;
    DWORD code = 0;
    EXPECT_FALSE(StartElevatedInstance(os, nullptr, L"--eject E:", error, &code));
    EXPECT_EQ(code, ERROR_CANCELLED);
    EXPECT_EQ(error, L"Starting Yankstick as administrator failed (code 1223: The operation was "
                     L"canceled by the user)");
}

TEST_F(ElevationTest, WithoutItsOwnPathNothingIsStarted) {
    os.FailNth("GetModuleFileNameW", 1, ERROR_INSUFFICIENT_BUFFER);
    std::wstring error;
    DWORD code = 0;
    EXPECT_FALSE(StartElevatedInstance(os, nullptr, L"--eject E:", error, &code));
    EXPECT_EQ(code, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(os.processes.empty());
}

TEST(ElevationOfferTextTest, NamesTheStepsThenAsks) {
    EXPECT_EQ(ElevationOfferText({L"Quick Safe Eject"}),
              L"\r\n\r\nThis step needed administrator rights: Quick Safe Eject.\r\n\r\n"
              L"Run Yankstick as administrator and try again?");
    EXPECT_EQ(ElevationOfferText({L"Flush step", L"Windows Search step", L"diskpart offline step"}),
              L"\r\n\r\nThese steps needed administrator rights: Flush step, Windows Search step, "
              L"diskpart offline step.\r\n\r\nRun Yankstick as administrator and try again?");
}

} // namespace
