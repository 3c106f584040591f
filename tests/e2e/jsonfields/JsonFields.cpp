// json_fields FILE: reads one JSON document in UTF-8 with the host tests' strict reader and
// prints every value in it, one line each: its path, a tab, and the value as JSON writes it
// (strings quoted and escaped, so a string "1" never reads as the number 1), in UTF-8.
//   {"drives":[{"drive":"U:"}],"exitCode":1}  ->  drives[0].drive<TAB>"U:" and exitCode<TAB>1
// Exits 1, saying why, when the file is no strict UTF-8 (or starts with a byte-order mark) or not
// exactly one JSON document. The end-to-end layer reads ykst's --json output with it, natively,
// so it needs no interpreter.
#include "host/CliJsonReader.h"
#include "core/IniFile.h"

#include <cwchar>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// A string as JSON writes it; control characters escaped, so every value stays on its line.
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\t') {
            out += L"\\t";
        } else if (static_cast<unsigned>(c) < 0x20) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

void PrintLine(const std::wstring& path, const std::wstring& value) {
    std::cout << EncodeIniText(path + L"\t" + value + L"\n", IniEncoding::Utf8);
}

void Print(const JsonValue& value, const std::wstring& path) {
    switch (value.kind) {
    case JsonValue::Kind::Object:
        for (const auto& [key, member] : value.object)
            Print(member, path.empty() ? key : path + L"." + key);
        return;
    case JsonValue::Kind::Array:
        for (std::size_t i = 0; i < value.array.size(); ++i)
            Print(value.array[i], path + L"[" + std::to_wstring(i) + L"]");
        return;
    case JsonValue::Kind::String:
        PrintLine(path, Quoted(value.string));
        return;
    case JsonValue::Kind::Number:
        PrintLine(path, std::to_wstring(value.number));
        return;
    case JsonValue::Kind::Bool:
        PrintLine(path, value.boolean ? L"true" : L"false");
        return;
    case JsonValue::Kind::Null:
        PrintLine(path, L"null");
        return;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: json_fields FILE\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "json_fields: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The settings file's reader knows strict UTF-8; a byte-order mark is refused too, as JSON
    // writers must not add one.
    IniEncoding encoding = IniEncoding::Bytes;
    const std::wstring text = DecodeIniBytes(bytes, encoding);
    if (encoding != IniEncoding::Utf8) {
        std::cerr << "json_fields: " << argv[1]
                  << " is not strict UTF-8 without a byte-order mark\n";
        return 1;
    }
    try {
        Print(JsonReader::Parse(text), L"");
    } catch (const std::exception& e) {
        std::cerr << "json_fields: " << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
