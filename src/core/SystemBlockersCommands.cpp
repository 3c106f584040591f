// The hidden command runner and the fallbacks that go through the system's own tools.
#include "core/SystemBlockersHelper.h"

#include "core/Elevation.h"
#include "platform/Handles.h"

#include <array>
#include <vector>

namespace {

constexpr DWORD kReadChunkBytes = 4096;
constexpr DWORD kExplorerRestartPauseMs = 1000;
constexpr DWORD kExpandBufferChars = 261;

// Words in manage-bde's report that mean BitLocker is working on the volume or paused in the
// middle of it; English first, then Italian. Plain containment: "locking" also matches inside
// "unlocking", and "blocco" inside "sblocco".
constexpr std::array<const wchar_t*, 11> kBitLockerBusyKeywords = {L"encryption in progress",
                                                                   L"decryption in progress",
                                                                   L"encryption paused",
                                                                   L"decryption paused",
                                                                   L"unlocking",
                                                                   L"locking",
                                                                   L"crittografia in corso",
                                                                   L"decrittografia in corso",
                                                                   L"sblocco",
                                                                   L"blocco",
                                                                   L"in pausa"};

std::wstring SignedDecimal(DWORD value) {
    return std::to_wstring(static_cast<std::int32_t>(value));
}

// The system folder without a trailing backslash.
bool GetSystemFolder(OsApi& os, std::wstring& folder, std::wstring& errorText,
                     DWORD* failureCode = nullptr) {
    folder.clear();
    std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
    UINT length = os.GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) {
        // Too small: the answer is the size needed, terminator included.
        buffer.assign(length + 1, L'\0');
        length = os.GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) {
        errorText = FormatLastError(os, L"GetSystemDirectory failed", failureCode);
        return false;
    }
    folder.assign(buffer.data(), length);
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return true;
}

std::wstring InterpreterIn(const std::wstring& systemFolder) {
    return systemFolder + L"\\cmd.exe";
}

// The normalised drive name, or false with the error text when it is not a drive name: only a
// checked name ever reaches a command line.
bool CheckedDriveName(const std::wstring& drive, std::wstring& name, std::wstring& errorText) {
    name = NormalizeDriveLetter(drive);
    if (IsDriveName(name))
        return true;
    errorText = InvalidDriveNameText(drive);
    return false;
}

// Runs the interpreter hidden with `arguments`.
bool RunInterpreter(OsApi& os, const std::wstring& arguments, std::wstring& output,
                    std::wstring& errorText, DWORD* failureCode = nullptr) {
    output.clear();
    std::wstring interpreter;
    if (!GetCommandInterpreterPath(os, interpreter, errorText, failureCode))
        return false;
    return RunHiddenCommand(os, InterpreterCommandLine(interpreter, arguments), output, errorText,
                            failureCode);
}

// Appends one chunk read from the pipe, converted by itself from the ANSI code page.
void AppendAnsiChunk(OsApi& os, const char* bytes, DWORD count, std::wstring& output) {
    const UINT codePage = os.GetACP();
    const int chars =
        os.MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), nullptr, 0);
    if (chars <= 0)
        return;
    std::wstring text(static_cast<std::size_t>(chars), L'\0');
    const int written =
        os.MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), text.data(), chars);
    if (written > 0)
        output.append(text.data(), static_cast<std::size_t>(written));
}

std::wstring UpperCased(OsApi& os, std::wstring text) {
    if (!text.empty())
        os.CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Waits for a started process without limit, then judges it by its exit code: true for 0,
// otherwise the words given followed by the code as a signed number and a full stop.
bool WaitAndJudgeExitCode(OsApi& os, HANDLE process, const wchar_t* nonZeroWords,
                          std::wstring& errorText, DWORD* failureCode = nullptr) {
    os.WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    if (!os.GetExitCodeProcess(process, &exitCode)) {
        errorText = FormatLastError(os, L"GetExitCodeProcess failed", failureCode);
        return false;
    }
    if (exitCode != 0) {
        SetFailureCode(failureCode, exitCode);
        errorText = nonZeroWords + SignedDecimal(exitCode) + L".";
        return false;
    }
    return true;
}

} // namespace

std::wstring InvalidDriveNameText(const std::wstring& drive) {
    return L"\"" + drive + L"\" is not a drive name: a drive name is one letter A to Z " +
           L"followed by a colon. Nothing was run.";
}

bool GetCommandInterpreterPath(OsApi& os, std::wstring& path, std::wstring& errorText,
                               DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    if (!GetSystemFolder(os, path, errorText, failureCode))
        return false;
    path = InterpreterIn(path);
    return true;
}

std::wstring InterpreterCommandLine(const std::wstring& interpreterPath,
                                    const std::wstring& arguments) {
    return L"\"" + interpreterPath + L"\" " + arguments;
}

std::wstring DiskpartOfflineCommandLine(const std::wstring& interpreterPath, wchar_t letter) {
    // No blank before either & or ): diskpart reads "select volume E" and "offline volume" as
    // they stand.
    return InterpreterCommandLine(interpreterPath, L"/C \"(echo select volume " +
                                                       std::wstring(1, letter) +
                                                       L"&echo offline volume)|diskpart\"");
}

bool RunHiddenCommand(OsApi& os, const std::wstring& commandLine, std::wstring& output,
                      std::wstring& errorText, DWORD* failureCode) {
    output.clear();
    errorText.clear();
    SetFailureCode(failureCode, 0);

    // The child starts in the system folder, so a tool it names by a bare name can never be
    // picked up from whatever folder this program was started in.
    std::wstring systemFolder;
    if (!GetSystemFolder(os, systemFolder, errorText, failureCode))
        return false;

    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = TRUE;
    HANDLE readRaw = nullptr;
    HANDLE writeRaw = nullptr;
    if (!os.CreatePipe(&readRaw, &writeRaw, &security, 0)) {
        errorText = FormatLastError(os, L"CreatePipe failed", failureCode);
        return false;
    }
    UniqueHandle readEnd(os, readRaw);
    UniqueHandle writeEnd(os, writeRaw);
    // Only the write end goes to the child; the read end stays ours alone. Should this fail,
    // the child merely holds a read end it never uses: the run is not worth failing for it.
    os.SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = os.GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();

    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> writableCommandLine(commandLine.begin(), commandLine.end());
    writableCommandLine.push_back(L'\0');

    PROCESS_INFORMATION process{};
    if (!os.CreateProcessW(nullptr, writableCommandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW, nullptr, systemFolder.c_str(), &startup, &process)) {
        errorText = FormatLastError(os, L"CreateProcess failed", failureCode);
        return false;
    }
    UniqueHandle processHandle(os, process.hProcess);
    UniqueHandle threadHandle(os, process.hThread);

    // Our copy of the write end must go before reading: the pipe reports its end only once
    // every writer has closed it, and we would otherwise wait for ourselves forever.
    writeEnd.Close();

    std::vector<char> buffer(kReadChunkBytes);
    DWORD bytesRead = 0;
    DWORD readError = ERROR_SUCCESS;
    while (true) {
        if (!os.ReadFile(readEnd.Get(), buffer.data(), kReadChunkBytes, &bytesRead, nullptr)) {
            readError = os.GetLastError();
            break;
        }
        if (bytesRead == 0)
            break;
        AppendAnsiChunk(os, buffer.data(), bytesRead, output);
    }
    // A broken pipe is the normal end: every writer has let go. Any other failure cut the
    // output short, which must not pass for the tool's whole report; and as nobody reads any
    // more, a tool with more to write could never end, so it is not waited for either.
    if (readError != ERROR_SUCCESS && readError != ERROR_BROKEN_PIPE) {
        errorText = FormatWinApiError(os, L"Reading the command's output failed", readError);
        SetFailureCode(failureCode, readError);
        return false;
    }

    // Waiting only now: a child whose output fills the pipe could never end while nobody reads.
    return WaitAndJudgeExitCode(os, processHandle.Get(), L"The command failed with exit code ",
                                errorText, failureCode);
}

void AppendCommandOutput(std::wstring& errorText, const std::wstring& output) {
    const std::wstring trimmed = TrimControl(output);
    if (trimmed.empty())
        return;
    if (!errorText.empty())
        errorText += L' ';
    errorText += L"Output: " + trimmed;
}

bool IsBitLockerBusy(OsApi& os, const std::wstring& drive, bool& busy, std::wstring& text) {
    busy = false;
    text.clear();
    std::wstring name;
    if (!CheckedDriveName(drive, name, text))
        return false;
    std::wstring output;
    if (!RunInterpreter(os, L"/C manage-bde -status " + name, output, text))
        return false; // the runner's text alone: the tool's output stays out of it
    text = TrimControl(output);
    const std::wstring upperOutput = UpperCased(os, output);
    for (const wchar_t* keyword : kBitLockerBusyKeywords) {
        if (upperOutput.find(UpperCased(os, keyword)) != std::wstring::npos) {
            busy = true;
            break;
        }
    }
    return true;
}

bool FsutilDismountVolume(OsApi& os, const std::wstring& drive, std::wstring& errorText) {
    return FsutilDismountVolumeEx(os, drive, errorText, nullptr);
}

bool FsutilDismountVolumeEx(OsApi& os, const std::wstring& drive, std::wstring& errorText,
                            DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    std::wstring name;
    if (!CheckedDriveName(drive, name, errorText))
        return false;
    std::wstring output;
    const bool ok = RunInterpreter(os, L"/C fsutil volume dismount " + name + L"\\", output,
                                   errorText, failureCode);
    if (!ok)
        AppendCommandOutput(errorText, output);
    return ok;
}

bool RestartExplorerShell(OsApi& os, std::wstring& text) {
    text.clear();
    std::wstring note;
    std::wstring output;
    if (!RunInterpreter(os, L"/C taskkill /F /IM explorer.exe", output, note))
        AppendCommandOutput(note, output);
    // Whatever taskkill said: an Explorer that did not end is harmless, a missing one is not.
    os.Sleep(kExplorerRestartPauseMs);
    if (!StartExplorerShell(os, text))
        return false;
    if (!note.empty())
        text = L"Explorer was started again. Previous taskkill note: " + note;
    return true;
}

bool StartExplorerShell(OsApi& os, std::wstring& errorText) {
    errorText.clear();
    std::vector<wchar_t> path(kExpandBufferChars, L'\0');
    if (os.ExpandEnvironmentStringsW(L"%WINDIR%\\explorer.exe", path.data(), kExpandBufferChars) ==
        0) {
        errorText = FormatWinApiError(os, L"ExpandEnvironmentStrings failed", os.GetLastError());
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!os.CreateProcessW(path.data(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
        errorText = FormatWinApiError(os, L"CreateProcess for Explorer failed", os.GetLastError());
        return false;
    }
    // The shell lives on by itself; we keep nothing of it.
    UniqueHandle threadHandle(os, process.hThread);
    UniqueHandle processHandle(os, process.hProcess);
    return true;
}

bool MountvolRemoveVolume(OsApi& os, const std::wstring& drive, std::wstring& errorText) {
    errorText.clear();
    std::wstring name;
    if (!CheckedDriveName(drive, name, errorText))
        return false;
    std::wstring systemFolder;
    if (!GetSystemFolder(os, systemFolder, errorText))
        return false;
    const std::wstring interpreter = InterpreterIn(systemFolder);
    const std::wstring parameters = L"/C mountvol " + name + L" /p";

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = interpreter.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = systemFolder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!os.ShellExecuteExW(&info)) {
        // Also the answer when the user declines the elevation prompt.
        errorText = FormatWinApiError(os, L"Launching mountvol failed", os.GetLastError());
        return false;
    }
    UniqueHandle processHandle(os, info.hProcess);
    if (!WaitAndJudgeExitCode(os, processHandle.Get(), L"mountvol exited with code ", errorText))
        return false;
    NotifyShellDriveRemoved(os, drive);
    return true;
}

bool DiskpartOfflineVolume(OsApi& os, const std::wstring& drive, std::wstring& errorText) {
    return DiskpartOfflineVolumeEx(os, drive, errorText, nullptr);
}

bool DiskpartOfflineVolumeEx(OsApi& os, const std::wstring& drive, std::wstring& errorText,
                             DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    std::wstring name;
    if (!CheckedDriveName(drive, name, errorText))
        return false;
    std::wstring interpreter;
    if (!GetCommandInterpreterPath(os, interpreter, errorText, failureCode))
        return false;
    std::wstring output;
    // diskpart refuses to start from a process that is not elevated; the interpreter's exit code
    // is handed on so that the caller can tell.
    const bool ok = RunHiddenCommand(os, DiskpartOfflineCommandLine(interpreter, name[0]), output,
                                     errorText, failureCode);
    if (ok)
        NotifyShellDriveRemoved(os, drive);
    else
        AppendCommandOutput(errorText, output);
    return ok;
}
