#include "app/ElevatedRetry.h"

#include "core/DriveNames.h"
#include "core/VolumeIdentity.h"

namespace {

constexpr const wchar_t* kSafeEjectArgument = L"--eject";
constexpr const wchar_t* kForceEjectArgument = L"--force-eject";
constexpr const wchar_t* kRestoreArgument = L"--restore";

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

bool CommandKindOf(const std::wstring& argument, TStartCommandKind& kind) {
    if (argument == kSafeEjectArgument)
        kind = TStartCommandKind::SafeEject;
    else if (argument == kForceEjectArgument)
        kind = TStartCommandKind::ForceEject;
    else
        return false;
    return true;
}

std::wstring JoinedArguments(const std::vector<std::wstring>& arguments) {
    std::wstring text;
    for (const std::wstring& argument : arguments)
        text += (text.empty() ? L"" : L" ") + argument;
    return text;
}

} // namespace

bool ParseStartArguments(const std::vector<std::wstring>& arguments, TStartCommand& command,
                         std::wstring& problem) {
    command = TStartCommand{};
    problem.clear();
    if (arguments.empty())
        return true;
    if (arguments[0] == kRestoreArgument) {
        if (arguments.size() > 1) {
            problem = std::wstring(kRestoreArgument) + L" takes nothing after it, not " +
                      Quoted(JoinedArguments(arguments)) + L".";
            return false;
        }
        command.kind = TStartCommandKind::RestoreVolumes;
        return true;
    }
    TStartCommandKind kind = TStartCommandKind::None;
    if (!CommandKindOf(arguments[0], kind)) {
        problem = Quoted(arguments[0]) + L" is not a command this program takes at start (" +
                  kSafeEjectArgument + L" E:, " + kForceEjectArgument + L" E: or " +
                  kRestoreArgument + L").";
        return false;
    }
    if (arguments.size() < 2) {
        problem = arguments[0] + L" needs a drive name after it, such as E:.";
        return false;
    }
    // The volume's GUID path starts as every such path does; anything else in its place is no
    // part of a command.
    const bool volumeGiven = arguments.size() == 3 && arguments[2].rfind(L"\\\\?\\", 0) == 0;
    if (volumeGiven && !IsVolumeGuidPath(arguments[2])) {
        problem = Quoted(arguments[2]) + L" is not a volume GUID path (\\\\?\\Volume{...}\\).";
        return false;
    }
    if (arguments.size() > 2 && !volumeGiven) {
        // One instance runs one command: anything more is a mistake, not a queue.
        problem = L"one command with one drive name is all this program takes at start, not " +
                  Quoted(JoinedArguments(arguments)) + L".";
        return false;
    }
    const std::wstring drive = NormalizeDriveLetter(arguments[1]);
    if (arguments[1].size() != 2 || !IsDriveName(drive)) {
        problem = Quoted(arguments[1]) + L" is not a drive name (one letter A to Z and a colon).";
        return false;
    }
    command.kind = kind;
    command.drive = drive;
    if (volumeGiven)
        command.volumeGuidPath = arguments[2];
    return true;
}

std::wstring StartArgumentsText(const TStartCommand& command) {
    std::wstring text;
    switch (command.kind) {
    case TStartCommandKind::SafeEject:
        text = std::wstring(kSafeEjectArgument) + L" " + command.drive;
        break;
    case TStartCommandKind::ForceEject:
        text = std::wstring(kForceEjectArgument) + L" " + command.drive;
        break;
    case TStartCommandKind::RestoreVolumes:
        return kRestoreArgument;
    case TStartCommandKind::None:
        return L"";
    }
    // The path holds no blank and no quote, so it stays one argument as it stands.
    if (!command.volumeGuidPath.empty())
        text += L" " + command.volumeGuidPath;
    return text;
}
