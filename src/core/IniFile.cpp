#include "core/IniFile.h"

#include "core/DriveNames.h"
#include "core/Text.h"
#include "core/UserError.h"
#include "platform/Handles.h"

#include <cstdint>

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::wstring TrimBlanks(const std::wstring& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// "[name]" with blanks allowed around; the name is what lies before the first "]".
bool SectionName(const std::wstring& line, std::wstring& name) {
    const std::wstring t = TrimBlanks(line);
    if (t.empty() || t.front() != L'[')
        return false;
    const std::size_t close = t.find(L']');
    if (close == std::wstring::npos)
        return false;
    name = TrimBlanks(t.substr(1, close - 1));
    return true;
}

bool IsComment(const std::wstring& line) {
    const std::wstring t = TrimBlanks(line);
    return !t.empty() && (t.front() == L';' || t.front() == L'#');
}

bool KeyOf(const std::wstring& line, std::wstring& key) {
    if (IsComment(line))
        return false;
    const std::size_t eq = line.find(L'=');
    if (eq == std::wstring::npos)
        return false;
    key = TrimBlanks(line.substr(0, eq));
    return !key.empty();
}

void AppendCodePoint(std::wstring& out, std::uint32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(cp);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const std::string& bytes, std::size_t start, std::wstring& out) {
    out.clear();
    std::size_t i = start;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= bytes.size())
            return false; // cut off in the middle of a character
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        AppendCodePoint(out, cp);
        i += extra + 1;
    }
    return true;
}

std::wstring DecodeUtf16(const std::string& bytes, std::size_t start, bool bigEndian) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = start; i < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        units.push_back(static_cast<std::uint16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    std::wstring out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        if constexpr (sizeof(wchar_t) != 2) {
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                out +=
                    static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                ++i;
                continue;
            }
        }
        out += static_cast<wchar_t>(u); // a lone surrogate is kept as it was
    }
    return out;
}

// The text as code points; on 16-bit wchar_t, surrogate pairs are joined.
std::vector<std::uint32_t> CodePoints(const std::wstring& text) {
    std::vector<std::uint32_t> cps;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto d = static_cast<std::uint32_t>(text[i + 1]);
                if (d >= 0xDC00 && d <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                    ++i;
                }
            }
        }
        cps.push_back(c);
    }
    return cps;
}

void PutUtf16(std::string& out, std::uint16_t unit, bool bigEndian) {
    const auto hi = static_cast<char>(unit >> 8);
    const auto lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
}

} // namespace

IniText IniText::Parse(const std::wstring& text) {
    IniText ini;
    std::wstring line;
    bool open = false; // characters since the last line break
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            ini.lines_.push_back(line);
            line.clear();
            open = false;
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open)
        ini.lines_.push_back(line);
    return ini;
}

std::wstring IniText::Serialize() const {
    std::wstring text;
    for (const auto& line : lines_) {
        text += line;
        text += L"\r\n";
    }
    return text;
}

bool IniText::FindSection(const std::wstring& section, std::size_t& first,
                          std::size_t& last) const {
    std::wstring name;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!SectionName(lines_[i], name) || !SameTextAsciiCase(name, section))
            continue;
        first = i + 1;
        last = first;
        while (last < lines_.size() && !SectionName(lines_[last], name))
            ++last;
        return true;
    }
    return false;
}

std::optional<std::wstring> IniText::Read(const std::wstring& section,
                                          const std::wstring& key) const {
    std::size_t first = 0;
    std::size_t last = 0;
    if (!FindSection(section, first, last))
        return std::nullopt;
    std::wstring name;
    for (std::size_t i = first; i < last; ++i) {
        if (KeyOf(lines_[i], name) && SameTextAsciiCase(name, key))
            return TrimBlanks(lines_[i].substr(lines_[i].find(L'=') + 1));
    }
    return std::nullopt;
}

void IniText::Write(const std::wstring& section, const std::wstring& key,
                    const std::wstring& value) {
    std::size_t first = 0;
    std::size_t last = 0;
    if (!FindSection(section, first, last)) {
        if (!lines_.empty() && !TrimBlanks(lines_.back()).empty())
            lines_.emplace_back(); // keep the new section apart from what came before
        lines_.push_back(L"[" + section + L"]");
        lines_.push_back(key + L"=" + value);
        lines_.emplace_back();
        return;
    }
    std::wstring name;
    std::size_t insertAt = first;
    for (std::size_t i = first; i < last; ++i) {
        if (KeyOf(lines_[i], name) && SameTextAsciiCase(name, key)) {
            // The key keeps its own spelling and place; only the value changes.
            lines_[i] = lines_[i].substr(0, lines_[i].find(L'=')) + L"=" + value;
            return;
        }
        if (!TrimBlanks(lines_[i]).empty())
            insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), key + L"=" + value);
}

std::vector<std::pair<std::wstring, std::wstring>>
IniText::ReadSection(const std::wstring& section) const {
    std::vector<std::pair<std::wstring, std::wstring>> keys;
    std::size_t first = 0;
    std::size_t last = 0;
    if (!FindSection(section, first, last))
        return keys;
    std::wstring name;
    for (std::size_t i = first; i < last; ++i) {
        if (KeyOf(lines_[i], name))
            keys.emplace_back(name, TrimBlanks(lines_[i].substr(lines_[i].find(L'=') + 1)));
    }
    return keys;
}

namespace {

// Removes every section of that name that starts at or after `from`, with its body.
void EraseSections(std::vector<std::wstring>& lines, const std::wstring& section,
                   std::size_t from) {
    std::wstring name;
    std::size_t i = from;
    while (i < lines.size()) {
        if (!SectionName(lines[i], name) || !SameTextAsciiCase(name, section)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end], name))
            ++end;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                    lines.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

} // namespace

void IniText::ReplaceSection(const std::wstring& section,
                             const std::vector<std::pair<std::wstring, std::wstring>>& keys) {
    std::vector<std::wstring> body;
    for (const auto& [key, value] : keys)
        body.push_back(key + L"=" + value);
    body.emplace_back();
    std::size_t first = 0;
    std::size_t last = 0;
    if (!FindSection(section, first, last)) {
        if (keys.empty())
            return;
        if (!lines_.empty() && !TrimBlanks(lines_.back()).empty())
            lines_.emplace_back(); // keep the new section apart from what came before
        lines_.push_back(L"[" + section + L"]");
        lines_.insert(lines_.end(), body.begin(), body.end());
        return;
    }
    // Copies of the section further down would be read once this one is gone: they go too.
    EraseSections(lines_, section, last);
    const auto begin = lines_.begin();
    if (keys.empty()) {
        lines_.erase(begin + static_cast<std::ptrdiff_t>(first - 1),
                     begin + static_cast<std::ptrdiff_t>(last));
        return;
    }
    lines_.erase(begin + static_cast<std::ptrdiff_t>(first),
                 begin + static_cast<std::ptrdiff_t>(last));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first), body.begin(), body.end());
}

std::wstring DecodeIniBytes(const std::string& bytes, IniEncoding& encoding) {
    auto starts = [&](std::initializer_list<unsigned char> prefix) {
        if (bytes.size() < prefix.size())
            return false;
        std::size_t i = 0;
        for (unsigned char b : prefix) {
            if (static_cast<unsigned char>(bytes[i++]) != b)
                return false;
        }
        return true;
    };
    std::wstring text;
    if (starts({0xEF, 0xBB, 0xBF}) && DecodeUtf8(bytes, 3, text)) {
        encoding = IniEncoding::Utf8Bom;
        return text;
    }
    if (starts({0xFF, 0xFE})) {
        encoding = IniEncoding::Utf16Le;
        return DecodeUtf16(bytes, 2, false);
    }
    if (starts({0xFE, 0xFF})) {
        encoding = IniEncoding::Utf16Be;
        return DecodeUtf16(bytes, 2, true);
    }
    if (!starts({0xEF, 0xBB, 0xBF}) && DecodeUtf8(bytes, 0, text)) {
        encoding = IniEncoding::Utf8;
        return text;
    }
    encoding = IniEncoding::Bytes;
    text.clear();
    for (char b : bytes)
        text += static_cast<wchar_t>(static_cast<unsigned char>(b));
    return text;
}

std::string EncodeIniText(const std::wstring& text, IniEncoding encoding) {
    std::string out;
    switch (encoding) {
    case IniEncoding::Bytes:
        for (wchar_t c : text)
            out += static_cast<char>(static_cast<std::uint32_t>(c) <= 0xFF ? c : L'?');
        return out;
    case IniEncoding::Utf16Le:
    case IniEncoding::Utf16Be: {
        const bool be = encoding == IniEncoding::Utf16Be;
        PutUtf16(out, 0xFEFF, be);
        for (std::uint32_t cp : CodePoints(text)) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                PutUtf16(out, static_cast<std::uint16_t>(0xD800 + (cp >> 10)), be);
                PutUtf16(out, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)), be);
            } else {
                PutUtf16(out, static_cast<std::uint16_t>(cp), be);
            }
        }
        return out;
    }
    case IniEncoding::Utf8Bom:
        out = "\xEF\xBB\xBF";
        [[fallthrough]];
    case IniEncoding::Utf8:
        for (std::uint32_t cp : CodePoints(text)) {
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                cp = 0xFFFD;
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        return out;
    }
    return out;
}

bool ParseIniInteger(const std::wstring& text, int& value) {
    const std::wstring t = TrimBlanks(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-'))
        negative = t[i++] == L'-';
    unsigned base = 10;
    if (i < t.size() && t[i] == L'$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == L'0' && (t[i + 1] == L'x' || t[i + 1] == L'X')) {
        base = 16;
        i += 2;
    }
    if (i == t.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; i < t.size(); ++i) {
        const wchar_t c = t[i];
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<unsigned>(c - L'0');
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = static_cast<unsigned>(c - L'a' + 10);
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = static_cast<unsigned>(c - L'A' + 10);
        else
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    // Hexadecimal spans the full 32 bits ($FFFFFFFF is -1); decimal stays within the signed range.
    std::int64_t result = 0;
    if (base == 16) {
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    } else {
        if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull))
            return false;
        result = static_cast<std::int64_t>(magnitude);
    }
    value = static_cast<int>(negative ? -result : result);
    return true;
}

TMemIniFile::TMemIniFile(OsApi& os, std::wstring fileName)
    : os_(&os), fileName_(std::move(fileName)) {
    UniqueHandle file(os, os.CreateFileW(fileName_.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = os.GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return; // no file yet: empty content
        Raise(L"Cannot read the settings file " + fileName_, code);
    }
    LARGE_INTEGER size{};
    if (!os.GetFileSizeEx(file.Get(), &size))
        Raise(L"Cannot read the settings file " + fileName_, os.GetLastError());
    if (size.QuadPart > kMaxBytes) {
        throw EUiError(L"The settings file " + fileName_ + L" is too large (" +
                       std::to_wstring(size.QuadPart) +
                       L" bytes) to be a settings file; it was "
                       L"left unchanged.");
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!os.ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &got, nullptr))
            Raise(L"Cannot read the settings file " + fileName_, os.GetLastError());
        if (got == 0)
            break; // the file shrank meanwhile
        done += got;
    }
    bytes.resize(done);
    text_ = IniText::Parse(DecodeIniBytes(bytes, encoding_));
    read_ = std::move(bytes);
}

bool TMemIniFile::ReadBool(const std::wstring& section, const std::wstring& key,
                           bool fallback) const {
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

int TMemIniFile::ReadInteger(const std::wstring& section, const std::wstring& key,
                             int fallback) const {
    const auto text = text_.Read(section, key);
    int value = 0;
    return text && ParseIniInteger(*text, value) ? value : fallback;
}

void TMemIniFile::WriteBool(const std::wstring& section, const std::wstring& key, bool value) {
    WriteString(section, key, value ? L"1" : L"0");
}

void TMemIniFile::WriteString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& value) {
    text_.Write(section, key, value);
}

bool TMemIniFile::Modified() const {
    return EncodeIniText(text_.Serialize(), encoding_) != read_;
}

void TMemIniFile::UpdateFile() {
    const std::string bytes = EncodeIniText(text_.Serialize(), encoding_);
    const std::wstring what = L"Cannot write the settings file " + fileName_;
    std::wstring temporary;
    {
        UniqueHandle file = CreateTemporaryFile(what, temporary);
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            const BOOL ok =
                os_->WriteFile(file.Get(), bytes.data() + done,
                               static_cast<DWORD>(bytes.size() - done), &written, nullptr);
            if (!ok || written == 0) {
                // Nothing written without an error means the disk is full.
                const DWORD code = ok ? ERROR_DISK_FULL : os_->GetLastError();
                file.Close();
                os_->DeleteFileW(temporary.c_str());
                Raise(what, code);
            }
            done += written;
        }
        if (!os_->CloseHandle(file.Release())) {
            const DWORD code = os_->GetLastError();
            os_->DeleteFileW(temporary.c_str());
            Raise(what, code);
        }
    }
    DWORD code = ERROR_SUCCESS;
    if (!MoveOverTarget(temporary, code)) {
        os_->DeleteFileW(temporary.c_str());
        Raise(TargetIsReadOnly() ? what + L": the file is read-only" : what, code);
    }
}

bool TMemIniFile::MoveOverTarget(const std::wstring& temporary, DWORD& code) const {
    // A virus scanner, or another program reading the file without delete sharing, holds the
    // target for a moment, and the replace is refused meanwhile. A few short retries let the save
    // through (of two programs saving at once, the later one still wins); a file that stays held,
    // or one that is read-only, is reported.
    for (int attempt = 1;; ++attempt) {
        if (os_->MoveFileExW(temporary.c_str(), fileName_.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        code = os_->GetLastError();
        const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        if (!held || attempt >= kMoveAttempts || TargetIsReadOnly())
            return false;
        os_->Sleep(kMoveRetryMs);
    }
}

bool TMemIniFile::TargetIsReadOnly() const {
    const DWORD attributes = os_->GetFileAttributesW(fileName_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

UniqueHandle TMemIniFile::CreateTemporaryFile(const std::wstring& what, std::wstring& name) const {
    // Each save writes a file of its own beside the target: two programs saving at once never
    // write into the same one, and a name already taken (by another save under way, a
    // left-over of a crash, a folder) is passed over. The process id keeps the programs apart.
    const std::wstring stem = fileName_ + L"." + std::to_wstring(os_->GetCurrentProcessId());
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
        name = stem + L"-" + std::to_wstring(attempt) + L".tmp";
        UniqueHandle file(
            *os_, os_->CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
        if (file)
            return file;
        code = os_->GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            break;
    }
    Raise(what, code);
}

void TMemIniFile::Raise(const std::wstring& what, DWORD code) const {
    throw EUiError(FormatWinApiError(*os_, what, code));
}
