// bench_bare_window: the yardstick for start-up, memory and idle CPU. The least a Win32 window
// program does: one class, one window with a caption, the system's background, a message loop.
// Built with the same toolchain and options as yankstick.exe.
//
// Built with BENCH_COMMON_CONTROLS it is bench_bare_controls: the same window with yankstick's
// manifest (common controls 6, DPI awareness) and one status bar, which is what any program
// that uses the common controls pays before doing anything of its own.
#include <windows.h>
#ifdef BENCH_COMMON_CONTROLS
#include <commctrl.h>
#endif

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"BenchBareWindow";
    if (RegisterClassExW(&windowClass) == 0)
        return 1;
#ifdef BENCH_COMMON_CONTROLS
    const wchar_t* title = L"Bare window with common controls";
#else
    const wchar_t* title = L"Bare window";
#endif
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 601, 379, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
#ifdef BENCH_COMMON_CONTROLS
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window, nullptr,
                    instance, nullptr);
#endif
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
