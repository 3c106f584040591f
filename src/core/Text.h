// Text helpers the settings file and the window share.
#pragma once

#include <string>

// Equal when the texts match with ASCII letters compared without regard to case; no other
// character is folded (names of drives, INI sections and keys).
inline bool SameTextAsciiCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](wchar_t c) {
            return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
        };
        if (up(a[i]) != up(b[i]))
            return false;
    }
    return true;
}
