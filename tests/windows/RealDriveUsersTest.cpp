// Who is using a drive, against the real system on the drive set of scripts/test. Copies of the
// test helper run from R: and hold a file there, one of them with its current folder on R: and
// a file on C:, one with a window and one without. Under Wine a handle opened on the volume
// device itself is no disk file (GetFileType answers FILE_TYPE_UNKNOWN), so that case shows
// only on Windows; everything asserted here holds on both.
#include "core/DriveUsers.h"
#include "windows/HandleCheck.h"
#include "windows/TestHelperPath.h"
#include "windows/WineFixture.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

namespace {

const std::wstring kFolder = L"R:\\yk-users";
const std::wstring kHelper = kFolder + L"\\helper.exe";
const std::wstring kOtherDriveFile = L"C:\\yk-users-elsewhere.txt";
// A file and the current folder on R:, and a file on C:.
const std::wstring kHoldArguments =
    L"hold " + kFolder + L"\\held.txt " + kFolder + L"\\cwd " + kOtherDriveFile;

// A started copy of the test helper. Its standard input is ours: closing it ends the helper,
// which the destructor does, and ends it by force should it still run after five seconds.
class Helper {
  public:
    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (input_ != nullptr)
            CloseHandle(input_);
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0)
                TerminateProcess(process_, 9);
            CloseHandle(process_);
        }
        if (output_ != nullptr)
            CloseHandle(output_);
    }

    // Starts the helper with the arguments and waits until it says it holds what it was given.
    bool Start(const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        if (!CreatePipe(&childInput, &input_, &inheritable, 0))
            return false;
        if (!CreatePipe(&output_, &childOutput, &inheritable, 0)) {
            CloseHandle(childInput);
            return false;
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = childOutput;
        std::wstring commandLine = L"\"" + kHelper + L"\" " + arguments;
        PROCESS_INFORMATION started{};
        const BOOL ok = CreateProcessW(kHelper.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
        CloseHandle(childInput);
        CloseHandle(childOutput);
        if (!ok)
            return false;
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        id_ = started.dwProcessId;
        // A helper that could not hold its files ends, and its output ends with it.
        std::string said;
        char buffer[16];
        DWORD read = 0;
        while (said.find("ready") == std::string::npos &&
               ReadFile(output_, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            said.append(buffer, read);
        return said.find("ready") != std::string::npos;
    }

    DWORD Id() const { return id_; }
    bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    bool EndsWithin(DWORD milliseconds) const {
        return WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
    }

  private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    DWORD id_ = 0;
};

void PutFile(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text)
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return result;
}

std::string Describe(const std::vector<DriveHold>& holds) {
    std::string text;
    for (const DriveHold& hold : holds)
        text += std::to_string(static_cast<int>(hold.kind)) + " " + Narrow(hold.path) + "\n";
    return text;
}

class RealDriveUsersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_WINE_DRIVE_FIXTURE();
        CreateDirectoryW(kFolder.c_str(), nullptr);
        CreateDirectoryW((kFolder + L"\\cwd").c_str(), nullptr);
        for (const wchar_t* name : {L"\\held.txt", L"\\window.txt", L"\\nowindow.txt"})
            PutFile(kFolder + name);
        PutFile(kOtherDriveFile);
        // The helper runs from R:, so its program file is on the volume too.
        ASSERT_TRUE(CopyFileW(TestHelperPath().c_str(), kHelper.c_str(), FALSE));
    }

    bool Find(const std::wstring& drive) { return FindDriveUsers(RealOs(), drive, report, error); }

    const DriveUser* UserOf(DWORD processId) const {
        const auto found =
            std::find_if(report.processes.begin(), report.processes.end(),
                         [&](const DriveUser& u) { return u.processId == processId; });
        return found == report.processes.end() ? nullptr : &*found;
    }

    // Starts the helper and searches the drive: the helper's entry, or nullptr.
    const DriveUser* StartAndFind(Helper& helper, const std::wstring& arguments,
                                  const std::wstring& drive) {
        if (!helper.Start(arguments)) {
            ADD_FAILURE() << "the helper did not start: " << Narrow(arguments);
            return nullptr;
        }
        bool found = false;
        EXPECT_TRUE(LeavesNoHandle([&] { found = Find(drive); }));
        if (!found) {
            ADD_FAILURE() << Narrow(error);
            return nullptr;
        }
        return UserOf(helper.Id());
    }

    DriveUserReport report;
    std::wstring error;
    std::vector<DriveUserOutcome> outcomes;
};

TEST_F(RealDriveUsersTest, NamesTheHelperWithItsFileItsCurrentFolderAndItsProgramFile) {
    Helper helper;
    const DriveUser* user = StartAndFind(helper, kHoldArguments, L"r:");
    ASSERT_NE(user, nullptr);
    EXPECT_FALSE(report.cutShort);
    EXPECT_EQ(report.unansweredHandles, 0);
    EXPECT_EQ(user->imageName, L"helper.exe");
    EXPECT_EQ(user->friendlyName, L"helper.exe"); // it has no version resource
    EXPECT_EQ(user->imagePath, kHelper);
    EXPECT_FALSE(user->hasVisibleWindow);
    EXPECT_FALSE(user->isProtected);
    EXPECT_FALSE(user->otherUser);
    EXPECT_NE(user->startTime, 0u);
    const std::vector<DriveHold> expected = {{DriveHoldKind::Program, kHelper},
                                             {DriveHoldKind::File, kFolder + L"\\held.txt"},
                                             {DriveHoldKind::Folder, kFolder + L"\\cwd"}};
    EXPECT_EQ(user->holds, expected) << Describe(user->holds);

    // Nothing on another drive is reported, by any process.
    for (const DriveUser& each : report.processes) {
        for (const DriveHold& hold : each.holds)
            EXPECT_EQ(hold.path.rfind(L"R:\\", 0), 0u) << Narrow(hold.path);
    }
}

TEST_F(RealDriveUsersTest, OnAnotherDriveTheHelperHoldsItsFileAndModulesThereAndNothingOnR) {
    Helper helper;
    const DriveUser* user = StartAndFind(helper, kHoldArguments, L"C:");
    ASSERT_NE(user, nullptr);
    bool otherFile = false;
    bool systemModule = false;
    for (const DriveHold& hold : user->holds) {
        EXPECT_EQ(hold.path.rfind(L"C:\\", 0), 0u) << Narrow(hold.path);
        otherFile = otherFile || (hold.kind == DriveHoldKind::File && hold.path == kOtherDriveFile);
        systemModule = systemModule || (hold.kind == DriveHoldKind::Module &&
                                        hold.path.find(L"kernel32.dll") != std::wstring::npos);
    }
    EXPECT_TRUE(otherFile) << Describe(user->holds);
    EXPECT_TRUE(systemModule) << Describe(user->holds);
    // This test program loads modules from C: too; it and the service manager are protected.
    const DriveUser* self = UserOf(GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->isProtected);
    for (const DriveUser& each : report.processes) {
        const bool serviceManager = _wcsicmp(each.imageName.c_str(), L"services.exe") == 0;
        EXPECT_TRUE(each.isProtected || !serviceManager);
    }
}

TEST_F(RealDriveUsersTest, AHelperWithAWindowIsClosedPolitelyAndEnds) {
    Helper helper;
    const DriveUser* user = StartAndFind(helper, L"window " + kFolder + L"\\window.txt", L"R:");
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->hasVisibleWindow);

    bool closed = false;
    EXPECT_TRUE(
        LeavesNoHandle([&] { closed = CloseDriveUsers(RealOs(), {*user}, outcomes, error); }));
    EXPECT_TRUE(closed) << Narrow(error);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].fate, DriveUserFate::Ended);
    ASSERT_TRUE(helper.EndsWithin(0));
    EXPECT_EQ(helper.ExitCode(), 0u) << "it closed itself; nothing ended it";
}

TEST_F(RealDriveUsersTest, AHelperWithoutAWindowStaysUntilItIsEndedOnRequest) {
    Helper helper;
    const DriveUser* found =
        StartAndFind(helper, L"no-window " + kFolder + L"\\nowindow.txt", L"R:");
    ASSERT_NE(found, nullptr);
    const DriveUser user = *found;
    EXPECT_FALSE(user.hasVisibleWindow);

    EXPECT_FALSE(CloseDriveUsers(RealOs(), {user}, outcomes, error));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].fate, DriveUserFate::NoWindow);
    EXPECT_EQ(error, L"Still running: helper.exe (PID " + std::to_wstring(user.processId) + L").");
    EXPECT_TRUE(helper.Running());

    bool ended = false;
    EXPECT_TRUE(LeavesNoHandle([&] { ended = EndDriveUsers(RealOs(), {user}, outcomes, error); }));
    EXPECT_TRUE(ended) << Narrow(error);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].fate, DriveUserFate::Ended);
    ASSERT_TRUE(helper.EndsWithin(0));
    EXPECT_EQ(helper.ExitCode(), 1u);
}

// The number of open handles of every process, from the system's handle table.
std::size_t SystemHandleCount() {
    std::vector<ULONG_PTR> table(1 << 16);
    ULONG needed = 0;
    while (RealOs().NtQuerySystemInformation(
               64, table.data(), static_cast<ULONG>(table.size() * sizeof(ULONG_PTR)), &needed) < 0)
        table.resize(table.size() * 2);
    return static_cast<std::size_t>(table[0]);
}

// A benchmark, not a test: run with --gtest_also_run_disabled_tests.
TEST_F(RealDriveUsersTest, DISABLED_BenchmarkSearchesOverThisSystemsProcesses) {
    Helper helper;
    ASSERT_TRUE(helper.Start(kHoldArguments));
    std::cout << SystemHandleCount() << " handles open on this system\n";
    for (const wchar_t* drive : {L"R:", L"C:"}) {
        for (int run = 0; run < 3; ++run) {
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(Find(drive)) << Narrow(error);
            const auto elapsed = std::chrono::steady_clock::now() - started;
            std::cout << "one search of " << Narrow(drive) << ": "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                      << " ms, " << report.processes.size() << " processes listed, "
                      << report.uninspectedProcesses << " not inspected\n";
        }
    }
}

} // namespace
