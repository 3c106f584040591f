// A small writer of one JSON document: objects, arrays, strings, numbers, Booleans and null,
// with commas and escapes looked after, so a script can parse whatever a label or path holds.
#pragma once

#include <string>
#include <vector>

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const std::wstring& name);
    JsonWriter& String(const std::wstring& value);
    JsonWriter& Number(long long value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    // Shorthands for a member.
    JsonWriter& Member(const std::wstring& name, const std::wstring& value);
    JsonWriter& Member(const std::wstring& name, long long value);
    JsonWriter& Member(const std::wstring& name, bool value);
    JsonWriter& Member(const std::wstring& name, const wchar_t* value);

    const std::wstring& Text() const { return text_; }

  private:
    void BeforeValue();

    std::wstring text_;
    std::vector<bool> firstInScope_;
    bool afterKey_ = false;
};

// The text between the quotes of a JSON string, in ASCII alone: quote, backslash and control
// characters escaped, and every character outside printable ASCII written as \uXXXX (a pair of
// them beyond the basic plane), so the document reads the same under any console code page.
std::wstring JsonEscape(const std::wstring& text);
