#include "core/DriveNames.h"

#include "platform/Handles.h"

#include <cstdio>

namespace {

bool IsControlOrSpace(wchar_t c) { return static_cast<unsigned>(c) <= 0x20u; }

} // namespace

std::wstring TrimControl(const std::wstring& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsControlOrSpace(text[first]))
        ++first;
    while (last > first && IsControlOrSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::wstring NormalizeDriveLetter(const std::wstring& drive) {
    std::wstring result = TrimControl(drive);
    for (wchar_t& c : result) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (!result.empty() && result.back() == L'\\')
        result.pop_back();
    if (result.size() > 2)
        result.resize(2);
    return result;
}

bool IsDriveName(const std::wstring& text) {
    return text.size() == 2 && text[0] >= L'A' && text[0] <= L'Z' && text[1] == L':';
}

std::wstring DriveRootPath(const std::wstring& drive) {
    return NormalizeDriveLetter(drive) + L"\\";
}

std::wstring VolumeDevicePath(const std::wstring& drive) {
    return L"\\\\.\\" + NormalizeDriveLetter(drive);
}

std::wstring FormatWinApiError(OsApi& os, const std::wstring& prefix, DWORD code) {
    std::wstring message;
    UniqueLocal buffer(os);
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the allocation.
    const DWORD length = os.FormatMessageW(flags, nullptr, code, 0,
                                           reinterpret_cast<LPWSTR>(buffer.Out()), 0, nullptr);
    if (length > 0 && buffer.Get() != nullptr)
        message.assign(static_cast<const wchar_t*>(buffer.Get()), length);
    while (!message.empty() && (IsControlOrSpace(message.back()) || message.back() == L'.'))
        message.pop_back();
    message = TrimControl(message);
    if (message.empty())
        message = L"Unknown WinAPI error";

    return prefix + L" (code " + std::to_wstring(static_cast<std::int32_t>(code)) + L": " +
           message + L")";
}

void NotifyShellDriveRemoved(OsApi& os, const std::wstring& drive) {
    const std::wstring root = DriveRootPath(drive);
    os.SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHW, root.c_str(), nullptr);
    os.SHChangeNotify(SHCNE_MEDIAREMOVED, SHCNF_PATHW, root.c_str(), nullptr);
}
