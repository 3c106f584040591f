// The drive-name normaliser and the check in front of every command line: whatever text comes
// in, a command runs only for one letter A to Z and a colon once normalised, and its command
// lines are exactly those for that name: nothing else of the text reaches them.
#include "FuzzSupport.h"
#include "core/DriveNames.h"
#include "core/SystemBlockersHelper.h"

#include <vector>

namespace {

void CheckNormalizer(const std::wstring& text) {
    const std::wstring name = NormalizeDriveLetter(text);
    fuzz::Require(name.size() <= 2, "the normalised name is longer than two characters");
    for (wchar_t c : name)
        fuzz::Require(!(c >= L'a' && c <= L'z'), "a lower-case letter survived");
    fuzz::Require(NormalizeDriveLetter(L" \t\r\n" + text + L"\r\n\x01 ") == name,
                  "blanks and control characters around the name changed the result");
    fuzz::Require(NormalizeDriveLetter(fuzz::AsciiLower(text)) == name,
                  "the letter case of the text changed the result");
    fuzz::Require(DriveRootPath(text) == name + L"\\", "the root path is not the name and \\");
    fuzz::Require(VolumeDevicePath(text) == L"\\\\.\\" + name,
                  "the device path is not \\\\.\\name");
    if (IsDriveName(name))
        fuzz::Require(name[0] >= L'A' && name[0] <= L'Z' && name[1] == L':', "not a drive name");
}

// The processes each command that takes a drive starts, on a machine that answers any start
// with a failure (so every fallback runs as far as it can).
std::vector<std::wstring> CommandsFor(const std::wstring& drive) {
    FakeOs os;
    os.shellExecuteError = ERROR_CANCELLED;
    os.onCall = [&os](const SimCall& call) {
        if (call.function == "CreateProcessW")
            os.AddProgram(call.argument, 1);
    };
    std::wstring errorText;
    bool busy = false;
    IsBitLockerBusy(os, drive, busy, errorText);
    FsutilDismountVolume(os, drive, errorText);
    DiskpartOfflineVolume(os, drive, errorText);
    MountvolRemoveVolume(os, drive, errorText);
    fuzz::RequireClean(os);
    std::vector<std::wstring> lines;
    for (const FakeOs::SimProcess& process : os.processes)
        lines.push_back(process.viaShellExecute ? process.file + L" " + process.parameters
                                                : process.key);
    return lines;
}

void CheckCommands(const std::wstring& text) {
    const std::wstring name = NormalizeDriveLetter(text);
    const std::vector<std::wstring> lines = CommandsFor(text);
    if (!IsDriveName(name)) {
        fuzz::Require(lines.empty(), "a command ran for a text that is no drive name");
        return;
    }
    // The text reaches the command lines only as its normalised name.
    fuzz::Require(lines == CommandsFor(name), "the commands differ from those for the name");
    fuzz::Require(!lines.empty(), "no command ran for a drive name");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = fuzz::Units16(data, size);
    CheckNormalizer(text);
    CheckCommands(text);
    return 0;
}
