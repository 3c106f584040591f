// An INI file held in memory: the whole file is read when the object is made and written back
// as a whole by UpdateFile. Reading never changes what it does not understand: every line the
// program does not write (other sections, other keys, comments, blank lines, garbage) is kept
// as it was, and the file is written back in the encoding it was read in.
#pragma once

#include "platform/Handles.h"
#include "platform/OsApi.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The lines of an INI text and the few edits the program makes to them.
class IniText {
  public:
    // Splits at CR LF, LF or CR; a final line break ends the last line.
    static IniText Parse(const std::wstring& text);
    // Every line followed by CR LF.
    std::wstring Serialize() const;

    const std::vector<std::wstring>& Lines() const { return lines_; }

    // The value of the first matching key in the first matching section, names compared
    // without regard to ASCII letter case; blanks around names and values are ignored.
    std::optional<std::wstring> Read(const std::wstring& section, const std::wstring& key) const;
    // An existing key keeps its line and gets the new value; a missing key goes after the last
    // non-blank line of its section; a missing section goes at the end, followed by an empty
    // line.
    void Write(const std::wstring& section, const std::wstring& key, const std::wstring& value);

    // Every key of the first matching section with its value, in file order, read as Read does.
    std::vector<std::pair<std::wstring, std::wstring>>
    ReadSection(const std::wstring& section) const;
    // The body of the first matching section becomes exactly these keys followed by one empty
    // line, and later sections of the same name go; a missing section goes at the end as Write
    // adds one. No keys: the section goes. Every line outside it stays as it was.
    void ReplaceSection(const std::wstring& section,
                        const std::vector<std::pair<std::wstring, std::wstring>>& keys);

  private:
    // The line range [first, last) of the section's body, or nothing.
    bool FindSection(const std::wstring& section, std::size_t& first, std::size_t& last) const;

    std::vector<std::wstring> lines_;
};

// How the bytes of a file became text, so it can be written back the same way.
enum class IniEncoding {
    Utf8,    // no byte-order mark, valid UTF-8 (plain ASCII is this too)
    Utf8Bom, // UTF-8 with its byte-order mark
    Utf16Le, // UTF-16 little endian with its byte-order mark
    Utf16Be, // UTF-16 big endian with its byte-order mark
    Bytes,   // anything else: each byte is one character, written back unchanged
};

std::wstring DecodeIniBytes(const std::string& bytes, IniEncoding& encoding);
std::string EncodeIniText(const std::wstring& text, IniEncoding encoding);

// Reads an integer as the window framework does: decimal, or hexadecimal after "0x" or "$",
// an optional sign first, blanks around ignored; 32 bits at most. False for anything else.
bool ParseIniInteger(const std::wstring& text, int& value);

// The in-memory INI file. A file that is missing reads as empty; one that cannot be read or
// written raises EUiError with a message naming the file and the system's reason.
class TMemIniFile {
  public:
    // Larger files are not settings of ours; they are refused rather than rewritten.
    static constexpr long long kMaxBytes = 1 << 20;

    TMemIniFile(OsApi& os, std::wstring fileName);

    const std::wstring& FileName() const { return fileName_; }
    IniEncoding Encoding() const { return encoding_; }

    // Non-zero is true, zero false; a missing, empty or non-numeric value gives `fallback`.
    bool ReadBool(const std::wstring& section, const std::wstring& key, bool fallback) const;
    int ReadInteger(const std::wstring& section, const std::wstring& key, int fallback) const;
    void WriteBool(const std::wstring& section, const std::wstring& key, bool value);
    void WriteString(const std::wstring& section, const std::wstring& key,
                     const std::wstring& value);
    std::vector<std::pair<std::wstring, std::wstring>>
    ReadSection(const std::wstring& section) const {
        return text_.ReadSection(section);
    }
    void ReplaceSection(const std::wstring& section,
                        const std::vector<std::pair<std::wstring, std::wstring>>& keys) {
        text_.ReplaceSection(section, keys);
    }
    // True when UpdateFile would write other bytes than the file held when it was read.
    bool Modified() const;

    // Replaces the file atomically: the content goes to a temporary file beside it, which is
    // then moved over the old one, so a failure never leaves the file cut short, and of two
    // programs saving at once the later move wins with its whole content.
    void UpdateFile();

    // How many temporary names a save tries before it gives up.
    static constexpr int kTemporaryNames = 100;
    // How often the move over a target another program holds is tried, and the pause between.
    static constexpr int kMoveAttempts = 5;
    static constexpr DWORD kMoveRetryMs = 50;

  private:
    [[noreturn]] void Raise(const std::wstring& what, DWORD code) const;
    UniqueHandle CreateTemporaryFile(const std::wstring& what, std::wstring& name) const;
    bool MoveOverTarget(const std::wstring& temporary, DWORD& code) const;
    bool TargetIsReadOnly() const;

    OsApi* os_;
    std::wstring fileName_;
    IniEncoding encoding_ = IniEncoding::Utf8;
    IniText text_;
    std::string read_; // the bytes as read
};
