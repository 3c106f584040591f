// The command lines the force eject's steps start on the simulated machine for drive E:, as a
// simulated program is found only by its exact command line.
#pragma once

#include <string>

namespace fallback_commands {

inline const std::wstring kInterpreter = L"C:\\Windows\\system32\\cmd.exe";
inline std::wstring Cmd(const std::wstring& arguments) {
    return L"\"" + kInterpreter + L"\" " + arguments;
}
inline const std::wstring kManageBde = Cmd(L"/D /C manage-bde -status E:");
inline const std::wstring kFsutil = Cmd(L"/D /C fsutil volume dismount E:\\");
inline const std::wstring kTaskkill = Cmd(L"/D /C taskkill /F /IM explorer.exe");
inline const std::wstring kExplorer = L"C:\\Windows\\explorer.exe";
inline const std::wstring kMountvol = kInterpreter + L" /D /C mountvol E: /p";
inline const std::wstring kDiskpart =
    Cmd(L"/D /C \"(echo select volume E&echo offline volume)|diskpart\"");

} // namespace fallback_commands
