// The settings file's section of the volumes a force eject took down, on any bytes: what reads
// as an entry writes back as the same text, the list read keeps the limit and one entry per
// volume, writes and reads back unchanged, and replacing the section leaves every line before
// it as it was.
#include "FuzzSupport.h"
#include "core/DriveNames.h"
#include "core/VolumeRestore.h"
#include "core/IniFile.h"

#include <set>

namespace {

void CheckEntries(const TIniPairs& pairs) {
    for (const auto& [key, value] : pairs) {
        TTakenDownVolume volume;
        if (ParseTakenDownEntry(value, volume))
            fuzz::Require(FormatTakenDownEntry(volume) == value,
                          "an entry read did not write back as the same text");
    }
}

void CheckList(const std::vector<TTakenDownVolume>& volumes) {
    fuzz::Require(volumes.size() <= kMaxTakenDownVolumes, "more entries than the limit");
    std::set<std::wstring> seen;
    for (const TTakenDownVolume& volume : volumes) {
        fuzz::Require(seen.insert(fuzz::AsciiLower(volume.volumeGuidPath)).second,
                      "two entries for one volume");
        fuzz::Require(volume.failedTries >= 0 && volume.failedTries < kMaxRestoreTries,
                      "an entry with its tries used up");
    }
    const auto again = ParseTakenDownSection(FormatTakenDownSection(volumes));
    fuzz::Require(again.size() == volumes.size(), "the list did not read back whole");
    for (std::size_t i = 0; i < again.size(); ++i)
        fuzz::Require(FormatTakenDownEntry(again[i]) == FormatTakenDownEntry(volumes[i]),
                      "an entry changed on the way through the file");
}

void CheckReplace(const IniText& original, const std::vector<TTakenDownVolume>& volumes) {
    IniText ini = original;
    ini.ReplaceSection(kTakenDownSection, FormatTakenDownSection(volumes));
    const auto read = ParseTakenDownSection(ini.ReadSection(kTakenDownSection));
    fuzz::Require(read.size() == volumes.size(), "the replaced section did not read back");
    // Everything before the first section header of ours is untouched.
    const auto& before = original.Lines();
    const auto& after = ini.Lines();
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        const std::wstring trimmed = fuzz::AsciiLower(TrimControl(before[i]));
        if (trimmed.rfind(L"[", 0) == 0 && trimmed.find(L"takenoffline") != std::wstring::npos)
            break;
        fuzz::Require(before[i] == after[i], "a line outside the section changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IniEncoding encoding = IniEncoding::Utf8;
    const IniText ini = IniText::Parse(DecodeIniBytes(fuzz::Bytes(data, size), encoding));
    const TIniPairs pairs = ini.ReadSection(kTakenDownSection);
    CheckEntries(pairs);
    const auto volumes = ParseTakenDownSection(pairs);
    CheckList(volumes);
    CheckReplace(ini, volumes);
    return 0;
}
