#include "cli/CliConsole.h"

#include "core/DriveNames.h"
#include "core/SystemBlockersHelper.h"

#include <cstring>

namespace {

std::wstring TwoDigits(int value) {
    return std::wstring{static_cast<wchar_t>(L'0' + (value / 10) % 10),
                        static_cast<wchar_t>(L'0' + value % 10)};
}

std::wstring Lowered(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

} // namespace

bool AskYesNo(ICliConsole& console, const std::wstring& question) {
    if (!console.CanAsk()) {
        console.Err(question + L"\r\nNo console to ask: answered No.\r\n");
        return false;
    }
    console.Err(question + L"\r\n[y/N] ");
    const std::wstring answer = Lowered(TrimControl(console.ReadLine()));
    return answer == L"y" || answer == L"yes";
}

std::wstring CliTimeStamp(OsApi& os) {
    SYSTEMTIME now;
    std::memset(&now, 0, sizeof(now));
    os.GetLocalTime(&now);
    return TwoDigits(now.wHour) + L":" + TwoDigits(now.wMinute) + L":" + TwoDigits(now.wSecond);
}

bool HandleHeldConsoleEvent(OsApi& os, DWORD event, std::atomic<bool>& stopNoted,
                            const std::function<void(const std::wstring&)>& tell) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (!stopNoted.exchange(true))
            tell(L"\r\nykst: stopping after the current step, once what the run changed is put "
                 L"back.\r\n");
        return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        stopNoted = true;
        // Only a stop request of ours is undone: the restore does nothing otherwise.
        std::wstring errorText;
        RestoreWindowsSearch(os, errorText);
        return true;
    }
    default:
        return false;
    }
}
