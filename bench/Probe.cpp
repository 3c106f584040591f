// bench_probe: measures window programs from the inside of the same Wine prefix.
//
//   bench_probe RUNS EXE...   starts each program RUNS times, the programs taking turns (the
//                             order rotates every run); per start prints
//                             "start INDEX RUN MS PEAK_WORKING_SET_KB PEAK_PRIVATE_KB"
//
// A start ends when the program's main window (its visible top-level window with a caption) is
// shown and neither it nor any control in it has anything left to paint. The memory peaks are
// read a moment later (the private figure is the peak commit charge). Every program is closed
// with WM_CLOSE afterwards, and ended if it will not close.
//
// CPU time is not measured here: under Wine, GetProcessTimes reports nothing for another
// process, so scripts/bench reads it from the system's own process table.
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
            std::printf("start %zu %d %.1f %llu %llu\n", index, run, running.startMs,
                        Kb(memory.PeakWorkingSetSize), Kb(memory.PeakPagefileUsage));
            std::fflush(stdout);
            Close(running);
        }
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || _wtoi(argv[1]) < 1) {
        std::fwprintf(stderr, L"usage: bench_probe RUNS EXE...\n");
        return 2;
    }
    return Start(_wtoi(argv[1]), std::vector<std::wstring>(argv + 2, argv + argc));
}
