// A strict reader of one JSON document, for tests that parse the command line's output back:
// it refuses trailing commas, bare control characters, unknown escapes and anything after the
// document, so a writer fault shows as a parse failure rather than as a wrong value.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    long long number = 0;
    std::wstring string;
    std::vector<JsonValue> array;
    std::map<std::wstring, JsonValue> object;

    const JsonValue& operator[](const std::wstring& key) const {
        const auto found = object.find(key);
        if (kind != Kind::Object || found == object.end())
            throw std::runtime_error("no such member");
        return found->second;
    }
    const JsonValue& operator[](std::size_t index) const { return array.at(index); }
    bool Has(const std::wstring& key) const { return object.count(key) != 0; }
};

class JsonReader {
  public:
    // Throws std::runtime_error on anything that is not exactly one JSON document (a final line
    // break is allowed).
    static JsonValue Parse(const std::wstring& text) {
        JsonReader reader(text);
        JsonValue value = reader.Value();
        reader.SkipBlanks();
        if (reader.pos_ != text.size())
            throw std::runtime_error("text after the document");
        return value;
    }

  private:
    explicit JsonReader(const std::wstring& text) : text_(text) {}

    [[noreturn]] void Fail(const char* what) const { throw std::runtime_error(what); }

    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == L' ' || text_[pos_] == L'\t' ||
                                       text_[pos_] == L'\r' || text_[pos_] == L'\n'))
            ++pos_;
    }

    wchar_t Next() {
        if (pos_ >= text_.size())
            Fail("unexpected end");
        return text_[pos_++];
    }

    void Expect(const std::wstring& word) {
        if (text_.compare(pos_, word.size(), word) != 0)
            Fail("unexpected word");
        pos_ += word.size();
    }

    JsonValue Value() {
        SkipBlanks();
        if (pos_ >= text_.size())
            Fail("unexpected end");
        JsonValue value;
        const wchar_t c = text_[pos_];
        if (c == L'{') {
            value.kind = JsonValue::Kind::Object;
            ++pos_;
            SkipBlanks();
            if (pos_ < text_.size() && text_[pos_] == L'}') {
                ++pos_;
                return value;
            }
            for (;;) {
                SkipBlanks();
                if (pos_ >= text_.size() || text_[pos_] != L'"')
                    Fail("key expected");
                const std::wstring key = String();
                SkipBlanks();
                if (Next() != L':')
                    Fail("colon expected");
                if (value.object.count(key) != 0)
                    Fail("duplicate key");
                value.object[key] = Value();
                SkipBlanks();
                const wchar_t after = Next();
                if (after == L'}')
                    return value;
                if (after != L',')
                    Fail("comma expected");
            }
        }
        if (c == L'[') {
            value.kind = JsonValue::Kind::Array;
            ++pos_;
            SkipBlanks();
            if (pos_ < text_.size() && text_[pos_] == L']') {
                ++pos_;
                return value;
            }
            for (;;) {
                value.array.push_back(Value());
                SkipBlanks();
                const wchar_t after = Next();
                if (after == L']')
                    return value;
                if (after != L',')
                    Fail("comma expected");
            }
        }
        if (c == L'"') {
            value.kind = JsonValue::Kind::String;
            value.string = String();
            return value;
        }
        if (c == L't' || c == L'f') {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = c == L't';
            Expect(value.boolean ? L"true" : L"false");
            return value;
        }
        if (c == L'n') {
            Expect(L"null");
            return value;
        }
        return Number();
    }

    JsonValue Number() {
        JsonValue value;
        value.kind = JsonValue::Kind::Number;
        bool negative = false;
        if (text_[pos_] == L'-') {
            negative = true;
            ++pos_;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= L'0' && text_[pos_] <= L'9')
            value.number = value.number * 10 + (text_[pos_++] - L'0');
        if (pos_ == start || (text_[start] == L'0' && pos_ - start > 1))
            Fail("bad number");
        if (negative)
            value.number = -value.number;
        return value;
    }

    unsigned Hex4() {
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const wchar_t h = Next();
            code <<= 4;
            if (h >= L'0' && h <= L'9')
                code |= static_cast<unsigned>(h - L'0');
            else if (h >= L'a' && h <= L'f')
                code |= static_cast<unsigned>(h - L'a' + 10);
            else if (h >= L'A' && h <= L'F')
                code |= static_cast<unsigned>(h - L'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return code;
    }

    std::wstring String() {
        ++pos_; // the opening quote
        std::wstring result;
        for (;;) {
            const wchar_t c = Next();
            if (c == L'"')
                return result;
            if (static_cast<unsigned>(c) < 0x20)
                Fail("bare control character in a string");
            if (c != L'\\') {
                result += c;
                continue;
            }
            const wchar_t e = Next();
            switch (e) {
            case L'"':
            case L'\\':
            case L'/':
                result += e;
                break;
            case L'n':
                result += L'\n';
                break;
            case L'r':
                result += L'\r';
                break;
            case L't':
                result += L'\t';
                break;
            case L'b':
                result += L'\b';
                break;
            case L'f':
                result += L'\f';
                break;
            case L'u':
                result += static_cast<wchar_t>(Hex4());
                break;
            default:
                Fail("unknown escape");
            }
        }
    }

    const std::wstring& text_;
    std::size_t pos_ = 0;
};
