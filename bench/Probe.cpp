// bench_probe: measures window programs from the inside of the same Wine prefix.
//
//   bench_probe start RUNS EXE...   starts each program RUNS times, the programs taking turns
//                                   (the order rotates every run); per start prints
//                                   "start INDEX RUN MS PEAK_WS_KB PEAK_PRIVATE_KB WS_KB PRIVATE_KB"
//   bench_probe idle SECONDS EXE... starts every program at once, lets them settle, then prints
//                                   "idle INDEX CPU_MS" for the CPU time each used over SECONDS
//
// A start ends when the program's main window (its visible top-level window with a caption) is
// shown and neither it nor any control in it has anything left to paint. The memory figures are
// read a moment later. Every program is closed with WM_CLOSE afterwards (ended if it will not).
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kStartLimitMs = 60000;
constexpr DWORD kSettleMs = 500;

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMain(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->processId && IsWindowVisible(window) &&
        (GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION &&
        GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND MainWindowOf(DWORD processId) {
    Search search{processId, nullptr};
    EnumWindows(FindMain, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CheckPainted(HWND window, LPARAM context) {
    if (IsWindowVisible(window) && GetUpdateRect(window, nullptr, FALSE)) {
        *reinterpret_cast<bool*>(context) = false;
        return FALSE;
    }
    return TRUE;
}

bool Painted(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE))
        return false;
    bool painted = true;
    EnumChildWindows(window, CheckPainted, reinterpret_cast<LPARAM>(&painted));
    return painted;
}

struct Running {
    PROCESS_INFORMATION info{};
    HWND window = nullptr;
    double startMs = 0;
};

bool Launch(const std::wstring& exe, Running& running) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring commandLine = L"\"" + exe + L"\"";
    const double started = NowMs();
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &running.info)) {
        std::fwprintf(stderr, L"bench_probe: cannot start %ls (error %lu)\n", exe.c_str(),
                      GetLastError());
        return false;
    }
    for (;;) {
        if (running.window == nullptr)
            running.window = MainWindowOf(running.info.dwProcessId);
        if (running.window != nullptr && Painted(running.window))
            break;
        if (NowMs() - started > kStartLimitMs ||
            WaitForSingleObject(running.info.hProcess, 0) == WAIT_OBJECT_0) {
            std::fwprintf(stderr, L"bench_probe: %ls showed no painted window\n", exe.c_str());
            return false;
        }
        Sleep(1);
    }
    running.startMs = NowMs() - started;
    return true;
}

void Close(Running& running) {
    if (running.window != nullptr)
        PostMessageW(running.window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(running.info.hProcess, 15000) != WAIT_OBJECT_0)
        TerminateProcess(running.info.hProcess, 1);
    CloseHandle(running.info.hThread);
    CloseHandle(running.info.hProcess);
}

unsigned long long Kb(SIZE_T bytes) {
    return static_cast<unsigned long long>(bytes) / 1024;
}

int Start(int runs, const std::vector<std::wstring>& exes) {
    for (int run = 0; run < runs; ++run) {
        for (std::size_t k = 0; k < exes.size(); ++k) {
            const std::size_t index = (k + static_cast<std::size_t>(run)) % exes.size();
            Running running;
            if (!Launch(exes[index], running)) {
                if (running.info.hProcess != nullptr)
                    Close(running);
                return 1;
            }
            Sleep(kSettleMs);
            PROCESS_MEMORY_COUNTERS_EX memory{};
            memory.cb = sizeof(memory);
            GetProcessMemoryInfo(running.info.hProcess,
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                 sizeof(memory));
            std::printf("start %zu %d %.1f %llu %llu %llu %llu\n", index, run, running.startMs,
                        Kb(memory.PeakWorkingSetSize), Kb(memory.PeakPagefileUsage),
                        Kb(memory.WorkingSetSize), Kb(memory.PrivateUsage));
            std::fflush(stdout);
            Close(running);
        }
    }
    return 0;
}

double CpuMs(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return -1;
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

int Idle(int seconds, const std::vector<std::wstring>& exes) {
    std::vector<Running> running(exes.size());
    int status = 0;
    for (std::size_t i = 0; i < exes.size() && status == 0; ++i)
        status = Launch(exes[i], running[i]) ? 0 : 1;
    if (status == 0) {
        Sleep(2000);
        std::vector<double> before;
        for (Running& r : running)
            before.push_back(CpuMs(r.info.hProcess));
        Sleep(static_cast<DWORD>(seconds) * 1000);
        for (std::size_t i = 0; i < running.size(); ++i)
            std::printf("idle %zu %.1f\n", i, CpuMs(running[i].info.hProcess) - before[i]);
    }
    for (Running& r : running)
        if (r.info.hProcess != nullptr)
            Close(r);
    return status;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || (std::wcscmp(argv[1], L"start") != 0 && std::wcscmp(argv[1], L"idle") != 0)) {
        std::fwprintf(stderr, L"usage: bench_probe start RUNS EXE... | idle SECONDS EXE...\n");
        return 2;
    }
    const int count = _wtoi(argv[2]);
    const std::vector<std::wstring> exes(argv + 3, argv + argc);
    return std::wcscmp(argv[1], L"start") == 0 ? Start(count, exes) : Idle(count, exes);
}
