// The vocabulary every module shares: drive names, the paths built from them, the one format of
// a system error text, and the shell notification for a drive that has gone.
#pragma once

#include "platform/OsApi.h"

#include <string>
#include <vector>

// Drive names such as E:, in letter order.
using DriveList = std::vector<std::wstring>;

// Removes leading and trailing characters of code U+0020 or below.
std::wstring TrimControl(const std::wstring& text);

// Trims, upper-cases ASCII letters, drops one trailing backslash and keeps at most two
// characters. Validates nothing: "" stays "", "e" becomes "E".
std::wstring NormalizeDriveLetter(const std::wstring& drive);

// True when the text is exactly one letter A to Z followed by a colon.
bool IsDriveName(const std::wstring& text);

// E: -> E:\ (the path for GetDriveTypeW, GetVolumeInformationW and SHChangeNotify).
std::wstring DriveRootPath(const std::wstring& drive);

// E: -> \\.\E: (the volume's own device).
std::wstring VolumeDevicePath(const std::wstring& drive);

// "prefix (code N: system message)", the system message without trailing full stops.
std::wstring FormatWinApiError(OsApi& os, const std::wstring& prefix, DWORD code);

// Tells the shell the drive and its media are gone, so Explorer drops them at once.
void NotifyShellDriveRemoved(OsApi& os, const std::wstring& drive);
