// Going on with administrator rights: the offer that follows an eject which failed for want of
// rights, and the start arguments with which the elevated instance picks the command up again.
#pragma once

#include <string>
#include <vector>

// A command an instance is asked at start to run once, and its drive.
enum class TStartCommandKind { None, SafeEject, ForceEject, RestoreVolumes };

struct TStartCommand {
    TStartCommandKind kind = TStartCommandKind::None;
    std::wstring drive; // a drive name such as E:
    // The volume the drive led to when the user chose it (\\?\Volume{...}\), or empty: the
    // command then acts only while the letter still leads there.
    std::wstring volumeGuidPath{};
};

// Reads the program's arguments (its own name not included): none at all, "--restore" alone (bring
// back the volumes a force eject took down), or exactly one command, "--eject" or "--force-eject",
// followed by one drive name such as E: and, optionally, the volume GUID path of the volume
// chosen. True with the command (kind None when there are no
// arguments); false with a sentence that says what is wrong.
bool ParseStartArguments(const std::vector<std::wstring>& arguments, TStartCommand& command,
                         std::wstring& problem);

// The arguments that ask a new instance for the command, for example "--eject E:" or
// "--eject E: \\?\Volume{...}\".
std::wstring StartArgumentsText(const TStartCommand& command);
