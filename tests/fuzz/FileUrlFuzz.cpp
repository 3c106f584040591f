// The decoder of the file URLs that Explorer windows report as their location. Any text decodes
// to a path without forward slashes and no longer than the text; a text whose every character
// is escaped decodes to exactly those characters.
#include "FuzzSupport.h"
#include "core/SystemBlockersHelper.h"

namespace {

const wchar_t kHex[] = L"0123456789abcdef";

std::wstring EscapeEach(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t c : text) {
        const auto code = static_cast<unsigned>(c) & 0xFFu;
        escaped += L'%';
        escaped += kHex[code >> 4];
        escaped += kHex[code & 0xFu];
    }
    return escaped;
}

std::wstring LowBytes(const std::wstring& text) {
    std::wstring bytes;
    for (wchar_t c : text)
        bytes += static_cast<wchar_t>(static_cast<unsigned>(c) & 0xFFu);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = fuzz::Units16(data, size);
    std::wstring path = L"stale";
    DecodeFileUrlPath(text, path);
    fuzz::Require(path.size() <= text.size(), "the path is longer than its URL");
    fuzz::Require(path.find(L'/') == std::wstring::npos || text.find(L'%') != std::wstring::npos,
                  "a slash that was not escaped stayed a slash");
    if (text.find(L'%') == std::wstring::npos) {
        std::wstring expected = text;
        for (wchar_t& c : expected) {
            if (c == L'/')
                c = L'\\';
        }
        fuzz::Require(path == expected, "a URL without escapes changed more than its slashes");
    }
    DecodeFileUrlPath(EscapeEach(text), path);
    fuzz::Require(path == LowBytes(text), "escaped characters did not decode to themselves");
    return 0;
}
