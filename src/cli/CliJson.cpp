#include "cli/CliJson.h"

namespace {

constexpr const wchar_t* kHexDigits = L"0123456789abcdef";

std::wstring UnicodeEscape(unsigned code) {
    std::wstring text = L"\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += kHexDigits[(code >> shift) & 0xF];
    return text;
}

// One code unit as \uXXXX; a code point beyond the basic plane (a wide character that holds
// one whole, as on a host where wchar_t has 32 bits) as the escapes of its surrogate pair.
void AppendUnicodeEscape(std::wstring& text, unsigned code) {
    if (code > 0xFFFF && code <= 0x10FFFF) {
        code -= 0x10000;
        text += UnicodeEscape(0xD800 + (code >> 10));
        text += UnicodeEscape(0xDC00 + (code & 0x3FF));
        return;
    }
    text += UnicodeEscape(code & 0xFFFF);
}

} // namespace

std::wstring JsonEscape(const std::wstring& text) {
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        switch (c) {
        case L'"':
            escaped += L"\\\"";
            continue;
        case L'\\':
            escaped += L"\\\\";
            continue;
        case L'\n':
            escaped += L"\\n";
            continue;
        case L'\r':
            escaped += L"\\r";
            continue;
        case L'\t':
            escaped += L"\\t";
            continue;
        default:
            break;
        }
        // Only printable ASCII goes out as it is: PowerShell and other readers decode a native
        // program's output with the console's code page, which would garble any UTF-8 byte, so
        // everything else (surrogates one by one, a lone one included) is an escape.
        if (code < 0x20 || code > 0x7E)
            AppendUnicodeEscape(escaped, code);
        else
            escaped += c;
    }
    return escaped;
}

void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!firstInScope_.empty()) {
        if (!firstInScope_.back())
            text_ += L',';
        firstInScope_.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    text_ += L'{';
    firstInScope_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    firstInScope_.pop_back();
    text_ += L'}';
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    text_ += L'[';
    firstInScope_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    firstInScope_.pop_back();
    text_ += L']';
    return *this;
}

JsonWriter& JsonWriter::Key(const std::wstring& name) {
    BeforeValue();
    text_ += L'"' + JsonEscape(name) + L"\":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::wstring& value) {
    BeforeValue();
    text_ += L'"' + JsonEscape(value) + L'"';
    return *this;
}

JsonWriter& JsonWriter::Number(long long value) {
    BeforeValue();
    text_ += std::to_wstring(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? L"true" : L"false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    text_ += L"null";
    return *this;
}

JsonWriter& JsonWriter::Member(const std::wstring& name, const std::wstring& value) {
    return Key(name).String(value);
}

JsonWriter& JsonWriter::Member(const std::wstring& name, long long value) {
    return Key(name).Number(value);
}

JsonWriter& JsonWriter::Member(const std::wstring& name, bool value) {
    return Key(name).Bool(value);
}

JsonWriter& JsonWriter::Member(const std::wstring& name, const wchar_t* value) {
    return Key(name).String(value);
}
