// Where the Windows tests find yankstick_test_helper.exe (beside their own executable), and
// whether they run under Wine, for the few places where Wine is known to differ from Windows.
#pragma once

#include "platform/Win32Types.h"

#include <string>
#include <vector>

inline std::wstring TestHelperPath() {
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"yankstick_test_helper.exe";
}

inline bool RunningOnWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
