// The console of ykst.exe on Windows: WriteConsoleW when a stream is a console, so any label
// or path shows as it is; UTF-8 bytes when it is redirected to a file or a pipe.
#include "cli/CliConsole.h"
#include "platform/Handles.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

void WriteText(HANDLE handle, const std::wstring& text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty())
        return;
    DWORD written = 0;
    if (IsConsole(handle)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = Utf8(text);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The system calls a console control handler on a thread of its own and gives it no context, so
// what it notes lives for the process.
std::atomic<bool>& StopNoted() {
    static std::atomic<bool> noted{false};
    return noted;
}

BOOL WINAPI OnHeldConsoleEvent(DWORD event) {
    const bool handled =
        HandleHeldConsoleEvent(RealOs(), event, StopNoted(), [](const std::wstring& text) {
            WriteText(GetStdHandle(STD_ERROR_HANDLE), text);
        });
    return handled ? TRUE : FALSE;
}

// The class of the window that hears the session's end; a test finds it by this name.
constexpr const wchar_t* kSessionEndWindowClass = L"YkstSessionEnd";

LRESULT CALLBACK SessionEndWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE; // what has to happen before the end happens on WM_ENDSESSION
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: Windows Search is put back first.
        if (wParam != FALSE)
            OnHeldConsoleEvent((lParam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT
                                                                 : CTRL_SHUTDOWN_EVENT);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Logging off and shutting down reach a console program as console control events only while it
// loads neither user32 nor gdi32. ykst loads user32 (it finds and asks the windows of the
// programs that use a drive), so Windows counts it among the windowed programs and tells it
// through WM_QUERYENDSESSION and WM_ENDSESSION, sent to every top-level window. While a run
// holds the interrupts, a hidden window on a thread of its own hears them.
class SessionEndWindow {
  public:
    SessionEndWindow()
        : created_(RealOs(), CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_(RealOs()) {
        if (!created_)
            return; // the run goes on without; the console's own events still come
        thread_.Reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
        if (thread_)
            WaitForSingleObject(created_.Get(), INFINITE);
    }
    ~SessionEndWindow() {
        if (!thread_)
            return;
        if (window_ != nullptr)
            PostMessageW(window_, WM_CLOSE, 0, 0);
        WaitForSingleObject(thread_.Get(), INFINITE);
    }
    SessionEndWindow(const SessionEndWindow&) = delete;
    SessionEndWindow& operator=(const SessionEndWindow&) = delete;

  private:
    static DWORD WINAPI Run(LPVOID parameter) {
        auto* self = static_cast<SessionEndWindow*>(parameter);
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = SessionEndWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kSessionEndWindowClass;
        RegisterClassExW(&windowClass); // fails harmlessly when a run before this one made it
        // Top-level (a message-only window hears no broadcast) and never shown.
        const HWND window = CreateWindowExW(0, kSessionEndWindowClass, L"ykst", WS_POPUP, 0, 0, 0,
                                            0, nullptr, nullptr, instance, nullptr);
        self->window_ = window;
        SetEvent(self->created_.Get()); // the constructor reads window_ only after this
        if (window == nullptr)
            return 0;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        return 0;
    }

    UniqueHandle created_;
    UniqueHandle thread_;
    HWND window_ = nullptr;
};

class StdConsole : public ICliConsole {
  public:
    void Out(const std::wstring& text) override {
        WriteText(GetStdHandle(STD_OUTPUT_HANDLE), text);
    }
    void Err(const std::wstring& text) override { WriteText(GetStdHandle(STD_ERROR_HANDLE), text); }
    bool CanAsk() override { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

    std::wstring ReadLine() override {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring line;
        for (;;) {
            wchar_t c = 0;
            DWORD read = 0;
            if (!ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0 || c == L'\n')
                return line;
            if (c != L'\r')
                line += c;
        }
    }

    void HoldInterrupts(bool hold) override {
        SetConsoleCtrlHandler(OnHeldConsoleEvent, hold);
        if (hold && !sessionEnd_)
            sessionEnd_ = std::make_unique<SessionEndWindow>();
        else if (!hold)
            sessionEnd_.reset();
    }
    bool Interrupted() override { return StopNoted().load(); }

  private:
    std::unique_ptr<SessionEndWindow> sessionEnd_;
};

} // namespace

std::unique_ptr<ICliConsole> CreateStdConsole() {
    return std::make_unique<StdConsole>();
}
