// The console of ykst.exe on Windows: WriteConsoleW when a stream is a console, so any label
// or path shows as it is; UTF-8 bytes when it is redirected to a file or a pipe.
#include "cli/CliConsole.h"

#include <atomic>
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

    void HoldInterrupts(bool hold) override { SetConsoleCtrlHandler(OnHeldConsoleEvent, hold); }
    bool Interrupted() override { return StopNoted().load(); }
};

} // namespace

std::unique_ptr<ICliConsole> CreateStdConsole() {
    return std::make_unique<StdConsole>();
}
