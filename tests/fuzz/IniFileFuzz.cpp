// The settings file's reader and writer on any bytes. A file already in the form the writer
// gives (every line ended by CR LF, a whole number of units) reads and writes back without a
// change to a single byte; any other file does so after its first write. Values the program
// writes are read back after a save and a fresh read, and every other value stays as it was.
#include "FuzzSupport.h"
#include "core/IniFile.h"
#include "core/UserError.h"

#include <utility>
#include <vector>

namespace {

const std::wstring kFile = L"C:\\Users\\sim\\AppData\\Roaming\\settings.ini";
const std::wstring kSection = L"MainForm";
const std::wstring kKeys[] = {L"ConfirmForceActions", L"ForceCloseAnyway", L"UnmountDisks"};

bool InWriterForm(const std::string& bytes, const std::wstring& text, IniEncoding encoding) {
    if ((encoding == IniEncoding::Utf16Le || encoding == IniEncoding::Utf16Be) &&
        bytes.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n')
            return false; // a line feed not after a carriage return
        if (text[i] == L'\r') {
            if (i + 1 == text.size() || text[i + 1] != L'\n')
                return false;
            ++i;
        }
    }
    return text.empty() || text.back() == L'\n';
}

// Every section and key name the text seems to hold, to be read before and after a write.
std::vector<std::pair<std::wstring, std::wstring>> Probes(const IniText& ini) {
    std::vector<std::pair<std::wstring, std::wstring>> probes;
    std::wstring section;
    for (const std::wstring& line : ini.Lines()) {
        const std::size_t open = line.find(L'[');
        const std::size_t close = line.find(L']');
        if (open != std::wstring::npos && close != std::wstring::npos && open < close)
            section = line.substr(open + 1, close - open - 1);
        const std::size_t eq = line.find(L'=');
        if (eq != std::wstring::npos)
            probes.emplace_back(section, line.substr(0, eq));
    }
    return probes;
}

// True when the names find one of the written keys: a one-entry file with the probe's names
// answers for the written key when the reader takes them for the same.
bool IsWrittenKey(const std::wstring& section, const std::wstring& key, unsigned written) {
    IniText probe;
    probe.Write(section, key, L"x");
    for (unsigned k = 0; k < 3; ++k) {
        if ((written & (1u << k)) != 0 && probe.Read(kSection, kKeys[k]))
            return true; // the same names in another spelling
    }
    return false;
}

void RoundTripInMemory(const std::string& bytes) {
    IniEncoding encoding = IniEncoding::Utf8;
    const std::wstring text = DecodeIniBytes(bytes, encoding);
    const std::string once = EncodeIniText(IniText::Parse(text).Serialize(), encoding);
    if (InWriterForm(bytes, text, encoding))
        fuzz::Require(once == bytes, "an unchanged file in the writer's form came back different");
    IniEncoding again = IniEncoding::Utf8;
    const std::wstring onceText = DecodeIniBytes(once, again);
    fuzz::Require(again == encoding, "a written file read back in another encoding");
    const std::string twice = EncodeIniText(IniText::Parse(onceText).Serialize(), again);
    fuzz::Require(twice == once, "a written file did not read and write back unchanged");
}

void WriteAndReadBack(const std::string& bytes, unsigned choice) {
    FakeOs os;
    os.PutFile(kFile, bytes);
    try {
        TMemIniFile before(os, kFile);
        IniEncoding encoding = IniEncoding::Utf8;
        const auto probes = Probes(IniText::Parse(DecodeIniBytes(bytes, encoding)));
        std::vector<int> old;
        for (const auto& [section, key] : probes)
            old.push_back(before.ReadInteger(section, key, -7));

        // Which keys to write (bits 0 to 2) and the value of each (bits 3 to 5).
        const unsigned written = choice & 7u;
        TMemIniFile ini(os, kFile);
        for (unsigned k = 0; k < 3; ++k) {
            if ((written & (1u << k)) != 0)
                ini.WriteBool(kSection, kKeys[k], (choice & (8u << k)) != 0);
        }
        ini.UpdateFile();

        const TMemIniFile after(os, kFile);
        for (unsigned k = 0; k < 3; ++k) {
            if ((written & (1u << k)) == 0)
                continue;
            const int expected = (choice & (8u << k)) != 0 ? 1 : 0;
            fuzz::Require(after.ReadInteger(kSection, kKeys[k], -7) == expected,
                          "a written value did not read back");
        }
        // Only a file that was no valid UTF-8 because of a value the program rewrote may read as
        // UTF-8 afterwards: its other lines keep their bytes, but not the text they read as.
        const bool sameEncoding = after.Encoding() == before.Encoding();
        fuzz::Require(sameEncoding || (before.Encoding() == IniEncoding::Bytes &&
                                       (after.Encoding() == IniEncoding::Utf8 ||
                                        after.Encoding() == IniEncoding::Utf8Bom)),
                      "the save changed the encoding");
        for (std::size_t i = 0; sameEncoding && i < probes.size(); ++i) {
            const auto& [section, key] = probes[i];
            if (IsWrittenKey(section, key, written))
                continue;
            fuzz::Require(after.ReadInteger(section, key, -7) == old[i],
                          "a value the program did not write changed");
        }
    } catch (const EUiError&) {
        // Only a file the reader refuses may raise, and such a file is left alone.
        fuzz::Require(bytes.size() > static_cast<std::size_t>(TMemIniFile::kMaxBytes),
                      "a settings file of ordinary size could not be read or written");
        fuzz::Require(os.FileBytes(kFile) == bytes, "a refused file was changed");
    }
    fuzz::RequireClean(os);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes = fuzz::Bytes(data + 1, size - 1);
    RoundTripInMemory(bytes);
    WriteAndReadBack(bytes, data[0]);
    return 0;
}
