// A DLL with a system DLL's name beside the program (a version.dll in Downloads, or on the stick
// the program runs from) is never loaded: the programs take every DLL that is no known DLL from
// the system folder. Each program is copied into a fresh folder with a planted dwmapi.dll
// (tests/windows/helpers/PlantedDll.cpp), started there with that folder current, and must run
// normally without the planted copy leaving its marker. A control program that imports
// dwmapi.dll statically proves the loader would have taken the planted copy.
//
// Wine prefers its own builtin DLLs, so the child runs with dwmapi set to native first, as
// Windows searches the exe's folder first. Only dwmapi.dll can be planted under Wine: its own
// advapi32 imports version.dll and its user32 loads uxtheme.dll as a process starts, and Wine
// looks for both in the exe's folder (Windows takes a known DLL's imports from the system
// folder). For those two, scripts/check-imports is the check.
#include "TestHelperPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t* const kPlantedNames[] = {L"dwmapi.dll"};

std::wstring BuildFolder() {
    const std::wstring helper = TestHelperPath();
    return helper.substr(0, helper.find_last_of(L"\\/") + 1);
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder holding one program and the planted DLLs; removed with everything in it.
class PlantedFolder {
  public:
    explicit PlantedFolder(const std::wstring& program) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"yk-planted-" + std::to_wstring(GetCurrentProcessId()) +
                  L"-" + std::to_wstring(GetTickCount64());
        ok_ = CreateDirectoryW(folder_.c_str(), nullptr) != FALSE &&
              Copy(BuildFolder() + program, program);
        for (const wchar_t* name : kPlantedNames)
            ok_ = ok_ && Copy(BuildFolder() + L"PlantedDll.dll", name);
    }
    ~PlantedFolder() {
        for (const std::wstring& file : files_)
            DeleteFileW(file.c_str());
        for (const wchar_t* name : kPlantedNames)
            DeleteFileW(Path(std::wstring(name) + L".loaded").c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    PlantedFolder(const PlantedFolder&) = delete;
    PlantedFolder& operator=(const PlantedFolder&) = delete;

    bool Ok() const { return ok_; }
    const std::wstring& Folder() const { return folder_; }
    std::wstring Path(const std::wstring& name) const { return folder_ + L"\\" + name; }

    // The planted DLLs that were loaded, by the markers they left.
    std::wstring LoadedPlants() const {
        std::wstring loaded;
        for (const wchar_t* name : kPlantedNames) {
            if (Exists(Path(std::wstring(name) + L".loaded")))
                loaded += std::wstring(loaded.empty() ? L"" : L", ") + name;
        }
        return loaded;
    }

  private:
    bool Copy(const std::wstring& from, const std::wstring& name) {
        files_.push_back(Path(name));
        return CopyFileW(from.c_str(), files_.back().c_str(), FALSE) != FALSE;
    }

    std::wstring folder_;
    std::vector<std::wstring> files_;
    bool ok_ = false;
};

// While it lives, processes started under Wine take dwmapi.dll from their folder before Wine's
// own, as Windows would; Windows ignores the variable.
class NativeFirst {
  public:
    NativeFirst() {
        wchar_t old[1024] = {};
        const DWORD length = GetEnvironmentVariableW(kName, old, 1024);
        had_ = length > 0 && length < 1024;
        if (had_)
            old_ = old;
        const std::wstring value = (had_ ? old_ + L";" : std::wstring()) + L"dwmapi=n,b";
        SetEnvironmentVariableW(kName, value.c_str());
    }
    ~NativeFirst() { SetEnvironmentVariableW(kName, had_ ? old_.c_str() : nullptr); }
    NativeFirst(const NativeFirst&) = delete;
    NativeFirst& operator=(const NativeFirst&) = delete;

  private:
    static constexpr const wchar_t* kName = L"WINEDLLOVERRIDES";
    std::wstring old_;
    bool had_ = false;
};

// A started process, ended on every way out.
class StartedProcess {
  public:
    StartedProcess(const PlantedFolder& folder, const std::wstring& program,
                   const std::wstring& arguments) {
        std::wstring commandLine = L"\"" + folder.Path(program) + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        const NativeFirst nativeFirst;
        started_ =
            CreateProcessW(folder.Path(program).c_str(), commandLine.data(), nullptr, nullptr,
                           FALSE, 0, nullptr, folder.Folder().c_str(), &startup, &info_) != FALSE;
    }
    ~StartedProcess() {
        if (!started_)
            return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 1);
            WaitForSingleObject(info_.hProcess, 10000);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    bool Started() const { return started_; }
    DWORD Id() const { return info_.dwProcessId; }

    // The exit code once the process ended within the time, or nothing.
    bool Ended(DWORD milliseconds, DWORD& exitCode) const {
        return WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(info_.hProcess, &exitCode) != FALSE;
    }

  private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMainWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    if (owner != search->processId || std::wstring(title).rfind(L"Yankstick", 0) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

// The main window of the process once it shows, waiting up to 30 seconds.
HWND WaitForMainWindow(const StartedProcess& process) {
    for (int i = 0; i < 300; ++i) {
        WindowSearch search{process.Id(), nullptr};
        EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr && IsWindowVisible(search.found))
            return search.found;
        DWORD exitCode = 0;
        if (process.Ended(100, exitCode))
            return nullptr;
    }
    return nullptr;
}

TEST(PlantedDllTest, TheControlProgramLoadsThePlantedDll) {
    PlantedFolder folder(L"imports_dwmapi.exe");
    ASSERT_TRUE(folder.Ok()) << "the control program and PlantedDll.dll are built beside the tests";
    const StartedProcess process(folder, L"imports_dwmapi.exe", L"");
    ASSERT_TRUE(process.Started());
    DWORD exitCode = 0;
    ASSERT_TRUE(process.Ended(30000, exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(folder.LoadedPlants(), L"dwmapi.dll")
        << "without this the test below could not see a planted DLL being loaded";
}

// The window saves its options on closing: the user's settings file is put back as it was.
class SettingsKept {
  public:
    SettingsKept() {
        wchar_t base[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, base)))
            file_ = std::wstring(base) + L"\\YKST\\settings.ini";
        kept_ = !file_.empty() && CopyFileW(file_.c_str(), (file_ + L".kept").c_str(), FALSE);
    }
    ~SettingsKept() {
        if (file_.empty())
            return;
        if (kept_)
            MoveFileExW((file_ + L".kept").c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING);
        else
            DeleteFileW(file_.c_str());
    }
    SettingsKept(const SettingsKept&) = delete;
    SettingsKept& operator=(const SettingsKept&) = delete;

  private:
    std::wstring file_;
    bool kept_ = false;
};

TEST(PlantedDllTest, TheWindowStartsWithoutLoadingAPlantedDll) {
    const SettingsKept settings;
    PlantedFolder folder(L"yankstick.exe");
    ASSERT_TRUE(folder.Ok()) << "yankstick.exe and PlantedDll.dll are built beside the tests";
    const StartedProcess process(folder, L"yankstick.exe", L"");
    ASSERT_TRUE(process.Started());
    const HWND window = WaitForMainWindow(process);
    ASSERT_NE(window, nullptr) << "the window appears within 30 s";
    PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD exitCode = 1;
    EXPECT_TRUE(process.Ended(30000, exitCode)) << "closing the window ends the program";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(folder.LoadedPlants(), L"") << "planted DLLs the program loaded";
}

TEST(PlantedDllTest, TheCommandLineRunsWithoutLoadingAPlantedDll) {
    PlantedFolder folder(L"ykst.exe");
    ASSERT_TRUE(folder.Ok()) << "ykst.exe and PlantedDll.dll are built beside the tests";
    const StartedProcess process(folder, L"ykst.exe", L"help");
    ASSERT_TRUE(process.Started());
    DWORD exitCode = 1;
    ASSERT_TRUE(process.Ended(30000, exitCode));
    EXPECT_EQ(exitCode, 0u) << "ykst help succeeds";
    EXPECT_EQ(folder.LoadedPlants(), L"") << "planted DLLs the program loaded";
}

} // namespace
