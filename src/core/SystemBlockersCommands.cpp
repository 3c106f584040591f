// The hidden command runner and the fallbacks that go through the system's own tools.
#include "core/SystemBlockersHelper.h"

#include "core/Elevation.h"
#include "platform/Handles.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr DWORD kReadChunkBytes = 4096;
constexpr DWORD kExplorerRestartPauseMs = 1000;
// While the pipe is empty, how long one look at the tool waits before the pipe is looked at
// again: short enough that a chatty tool never waits long on a full pipe.
constexpr DWORD kPipePollMs = 20;
// The most of a tool's output that is kept. A tool (or something it started) that writes without
// end must not grow the output without bound; what comes after this is read and dropped, so the
// tool is never held on a full pipe.
constexpr std::size_t kKeptOutputBytes = 1024 * 1024;

// Words in manage-bde's report that mean BitLocker is working on the volume or paused in the
// middle of it; English first, then Italian. Plain containment within a line's value: "locking"
// also matches inside "unlocking", and "blocco" inside "sblocco".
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

// What manage-bde's report says, without what it says it about: the text after the first colon
// of a "label: value" line, and whole lines that have no colon. The labels must stay out of the
// keyword test, as the Italian report's own "Stato blocco:" would otherwise make every volume
// read as busy.
std::vector<std::wstring> ReportValues(const std::wstring& report) {
    std::vector<std::wstring> values;
    std::size_t start = 0;
    while (start <= report.size()) {
        std::size_t end = report.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = report.size();
        const std::wstring line = report.substr(start, end - start);
        const std::size_t colon = line.find(L':');
        values.push_back(colon == std::wstring::npos ? line : line.substr(colon + 1));
        start = end + 1;
    }
    return values;
}

std::wstring SignedDecimal(DWORD value) {
    return std::to_wstring(static_cast<std::int32_t>(value));
}

// A folder the system reports through `query` (GetSystemDirectoryW or GetWindowsDirectoryW),
// without a trailing backslash.
template <class Query>
bool GetSystemReportedFolder(OsApi& os, Query query, const wchar_t* failurePrefix,
                             std::wstring& folder, std::wstring& errorText, DWORD* failureCode) {
    folder.clear();
    std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
    UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) {
        // Too small: the answer is the size needed, terminator included.
        buffer.assign(length + 1, L'\0');
        length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) {
        errorText = FormatLastError(os, failurePrefix, failureCode);
        return false;
    }
    folder.assign(buffer.data(), length);
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return true;
}

// The system folder without a trailing backslash.
bool GetSystemFolder(OsApi& os, std::wstring& folder, std::wstring& errorText,
                     DWORD* failureCode = nullptr) {
    return GetSystemReportedFolder(
        os, [&os](LPWSTR buffer, UINT size) { return os.GetSystemDirectoryW(buffer, size); },
        L"GetSystemDirectory failed", folder, errorText, failureCode);
}

// The Windows folder without a trailing backslash, as the system knows it: never from the
// environment, which whoever started us may have set to anything.
bool GetWindowsFolder(OsApi& os, std::wstring& folder, std::wstring& errorText) {
    return GetSystemReportedFolder(
        os, [&os](LPWSTR buffer, UINT size) { return os.GetWindowsDirectoryW(buffer, size); },
        L"GetWindowsDirectory failed", folder, errorText, nullptr);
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

std::wstring SecondsText(DWORD milliseconds) {
    const DWORD seconds = milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0);
    return std::to_wstring(seconds) + (seconds == 1 ? L" second" : L" seconds");
}

// The time a tool may still take, counted from when it could start running.
class Deadline {
  public:
    Deadline(OsApi& os, DWORD limitMs) : os_(os), start_(os.GetTickCount()), limitMs_(limitMs) {}

    DWORD RemainingMs() const {
        // Unsigned difference: right across the wrap of the tick counter.
        const DWORD elapsed = os_.GetTickCount() - start_;
        return elapsed >= limitMs_ ? 0 : limitMs_ - elapsed;
    }
    DWORD LimitMs() const { return limitMs_; }

  private:
    OsApi& os_;
    DWORD start_;
    DWORD limitMs_;
};

enum class WaitResult { Ended, TimedOut, Failed };

// A wait that failed is a failure of the step, never something to read an exit code after.
WaitResult WaitForProcess(OsApi& os, HANDLE process, DWORD milliseconds, std::wstring& errorText,
                          DWORD* failureCode) {
    const DWORD result = os.WaitForSingleObject(process, milliseconds);
    if (result == WAIT_OBJECT_0)
        return WaitResult::Ended;
    if (result == WAIT_TIMEOUT)
        return WaitResult::TimedOut;
    errorText = FormatLastError(os, L"WaitForSingleObject failed", failureCode);
    return WaitResult::Failed;
}

// The text of a tool that ran past its time, once `end` has tried to end it.
std::wstring TimedOutText(OsApi& os, const std::wstring& what, DWORD limitMs, bool ended,
                          DWORD* failureCode) {
    const std::wstring words = what + L" did not finish within " + SecondsText(limitMs);
    if (!ended)
        return FormatLastError(os, words + L" and could not be ended", failureCode);
    SetFailureCode(failureCode, ERROR_TIMEOUT);
    return words + L"; it was ended.";
}

// Judges an ended process by its exit code: true for 0, otherwise the words given followed by
// the code as a signed number and a full stop.
bool JudgeExitCode(OsApi& os, HANDLE process, const wchar_t* nonZeroWords, std::wstring& errorText,
                   DWORD* failureCode = nullptr) {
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

// A job that ends every process in it once its last handle is closed: a tool, and whatever the
// tool starts, can never outlive the run, whichever way the run ends.
bool CreateKillOnCloseJob(OsApi& os, UniqueHandle& job, std::wstring& errorText,
                          DWORD* failureCode) {
    job.Reset(os.CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        errorText = FormatLastError(os, L"CreateJobObject failed", failureCode);
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!os.SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                    sizeof(limits))) {
        errorText = FormatLastError(os, L"SetInformationJobObject failed", failureCode);
        return false;
    }
    return true;
}

// How reading a tool's output came to an end.
enum class ReadEnd { PipeClosed, ToolEnded, TimedOut, WaitFailed, ReadFailed };

// A broken pipe is the normal end: every writer has let go. Any other failure cut the output
// short, which must not pass for the tool's whole report.
ReadEnd PipeReadEnd(OsApi& os, std::wstring& errorText, DWORD* failureCode) {
    const DWORD readError = os.GetLastError();
    if (readError == ERROR_BROKEN_PIPE)
        return ReadEnd::PipeClosed;
    errorText = FormatWinApiError(os, L"Reading the command's output failed", readError);
    SetFailureCode(failureCode, readError);
    return ReadEnd::ReadFailed;
}

// A tool's output as it is read: kept up to kKeptOutputBytes, in whole chunks (each is converted
// by itself, and a cut one could split a character); after that a note says the rest was
// dropped, and the rest is read but not kept.
class KeptOutput {
  public:
    KeptOutput(OsApi& os, std::wstring& output) : os_(os), output_(output) {}

    void Append(const char* bytes, DWORD count) {
        if (dropping_)
            return;
        if (keptBytes_ + count > kKeptOutputBytes) {
            dropping_ = true;
            output_ += L"\r\n[The command wrote more than 1 MiB; the rest of its output was "
                       L"dropped.]";
            return;
        }
        keptBytes_ += count;
        AppendAnsiChunk(os_, bytes, count, output_);
    }

  private:
    OsApi& os_;
    std::wstring& output_;
    std::size_t keptBytes_ = 0;
    bool dropping_ = false;
};

// Reads the pipe while the tool runs, never blocking: a read is made only when the pipe holds
// something. Once the tool has ended and the pipe is drained, reading stops even though a
// process the tool left behind may still hold the write end: that one goes with the job. The
// limit is looked at on every pass, so a tool that writes without pause still ends at it.
ReadEnd ReadUntilToolEnds(OsApi& os, HANDLE readEnd, HANDLE process, const Deadline& deadline,
                          std::wstring& output, std::wstring& errorText, DWORD* failureCode) {
    std::vector<char> buffer(kReadChunkBytes);
    KeptOutput kept(os, output);
    bool toolEnded = false;
    for (;;) {
        const DWORD remaining = deadline.RemainingMs();
        if (remaining == 0) // what the tool left behind and still writes goes with the job
            return toolEnded ? ReadEnd::ToolEnded : ReadEnd::TimedOut;
        DWORD available = 0;
        // Fails once every writer has closed the pipe and it is empty: the normal end.
        if (!os.PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
            return PipeReadEnd(os, errorText, failureCode);
        if (available == 0 && toolEnded)
            return ReadEnd::ToolEnded;
        if (available > 0) {
            DWORD bytesRead = 0;
            if (!os.ReadFile(readEnd, buffer.data(), kReadChunkBytes, &bytesRead, nullptr))
                return PipeReadEnd(os, errorText, failureCode);
            if (bytesRead == 0)
                return ReadEnd::PipeClosed;
            kept.Append(buffer.data(), bytesRead);
        }
        // Between two chunks only a look (the waits of the window's thread keep the window
        // answering on it); on an empty pipe a short wait. The look is made after the tool has
        // ended too: what it started may write on without pause until the limit.
        switch (WaitForProcess(os, process, available > 0 ? 0 : std::min(remaining, kPipePollMs),
                               errorText, failureCode)) {
        case WaitResult::Ended:
            toolEnded = true; // what it wrote before it ended is still read
            break;
        case WaitResult::TimedOut:
            break;
        case WaitResult::Failed:
            return ReadEnd::WaitFailed;
        }
    }
}

// Waits for the tool once reading is over, for what is left of its time.
WaitResult WaitForToolEnd(OsApi& os, HANDLE process, ReadEnd readEnd, const Deadline& deadline,
                          std::wstring& errorText, DWORD* failureCode) {
    switch (readEnd) {
    case ReadEnd::ToolEnded:
        return WaitResult::Ended;
    case ReadEnd::TimedOut:
        return WaitResult::TimedOut;
    case ReadEnd::WaitFailed:
    case ReadEnd::ReadFailed:
        // Nobody reads any more, so a tool with more to write could never end: not waited for.
        return WaitResult::Failed;
    case ReadEnd::PipeClosed:
        break;
    }
    return WaitForProcess(os, process, deadline.RemainingMs(), errorText, failureCode);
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
    return InterpreterCommandLine(interpreterPath, L"/D /C \"(echo select volume " +
                                                       std::wstring(1, letter) +
                                                       L"&echo offline volume)|diskpart\"");
}

bool RunHiddenCommand(OsApi& os, const std::wstring& commandLine, std::wstring& output,
                      std::wstring& errorText, DWORD* failureCode, DWORD timeoutMs) {
    output.clear();
    errorText.clear();
    SetFailureCode(failureCode, 0);

    // The child starts in the system folder, so a tool it names by a bare name can never be
    // picked up from whatever folder this program was started in.
    std::wstring systemFolder;
    if (!GetSystemFolder(os, systemFolder, errorText, failureCode))
        return false;

    UniqueHandle job(os, nullptr);
    if (!CreateKillOnCloseJob(os, job, errorText, failureCode))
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

    // Suspended until it is in the job, so that nothing it starts can escape the job.
    PROCESS_INFORMATION process{};
    if (!os.CreateProcessW(nullptr, writableCommandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, systemFolder.c_str(),
                           &startup, &process)) {
        errorText = FormatLastError(os, L"CreateProcess failed", failureCode);
        return false;
    }
    UniqueHandle processHandle(os, process.hProcess);
    UniqueHandle threadHandle(os, process.hThread);
    if (!os.AssignProcessToJobObject(job.Get(), processHandle.Get())) {
        errorText = FormatLastError(os, L"AssignProcessToJobObject failed", failureCode);
        os.TerminateProcess(processHandle.Get(), 1); // it never ran: nothing of it is left
        return false;
    }
    if (os.ResumeThread(threadHandle.Get()) == static_cast<DWORD>(-1)) {
        errorText = FormatLastError(os, L"ResumeThread failed", failureCode);
        return false; // closing the job ends the process
    }
    const Deadline deadline(os, timeoutMs);

    // Our copy of the write end must go before reading: the pipe reports its end only once
    // every writer has closed it, and we would otherwise wait for ourselves forever.
    writeEnd.Close();

    const ReadEnd readEndReason = ReadUntilToolEnds(os, readEnd.Get(), processHandle.Get(),
                                                    deadline, output, errorText, failureCode);
    switch (
        WaitForToolEnd(os, processHandle.Get(), readEndReason, deadline, errorText, failureCode)) {
    case WaitResult::Ended:
        break;
    case WaitResult::TimedOut: {
        const bool ended = os.TerminateJobObject(job.Get(), 1) != FALSE;
        errorText = TimedOutText(os, L"The command", deadline.LimitMs(), ended, failureCode);
        return false;
    }
    case WaitResult::Failed:
        return false; // closing the job ends whatever is left
    }
    // Whatever the tool left running (and holding the pipe) ends with it.
    os.TerminateJobObject(job.Get(), 1);
    return JudgeExitCode(os, processHandle.Get(), L"The command failed with exit code ", errorText,
                         failureCode);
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
    if (!RunInterpreter(os, L"/D /C manage-bde -status " + name, output, text))
        return false; // the runner's text alone: the tool's output stays out of it
    text = TrimControl(output);
    const std::vector<std::wstring> values = ReportValues(UpperCased(os, output));
    for (const wchar_t* keyword : kBitLockerBusyKeywords) {
        const std::wstring upperKeyword = UpperCased(os, keyword);
        for (const std::wstring& value : values) {
            if (value.find(upperKeyword) != std::wstring::npos) {
                busy = true;
                return true;
            }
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
    const bool ok = RunInterpreter(os, L"/D /C fsutil volume dismount " + name + L"\\", output,
                                   errorText, failureCode);
    if (!ok)
        AppendCommandOutput(errorText, output);
    return ok;
}

bool RestartExplorerShell(OsApi& os, std::wstring& text) {
    text.clear();
    // Only this session's Explorer: an elevated taskkill would also end the shells of other
    // signed-in users and Remote Desktop sessions, which nothing would start again. Without the
    // session nothing is ended at all rather than every Explorer.
    DWORD session = 0;
    if (!os.ProcessIdToSessionId(os.GetCurrentProcessId(), &session)) {
        text = FormatWinApiError(os, L"ProcessIdToSessionId failed", os.GetLastError());
        return false;
    }
    std::wstring note;
    std::wstring output;
    if (!RunInterpreter(os,
                        L"/D /C taskkill /F /FI \"SESSION eq " + std::to_wstring(session) +
                            L"\" /IM explorer.exe",
                        output, note))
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
    std::wstring windowsFolder;
    if (!GetWindowsFolder(os, windowsFolder, errorText))
        return false;
    const std::wstring path = windowsFolder + L"\\explorer.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The shell starts in the Windows folder, not in ours: our current folder may lie on the
    // very drive being ejected, and the shell would hold it open for as long as it runs.
    if (!os.CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                           windowsFolder.c_str(), &startup, &process)) {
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
    const std::wstring parameters = L"/D /C mountvol " + name + L" /p";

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
    // Counted from here: the user may take as long as they like to answer the consent prompt.
    const Deadline deadline(os, kCommandTimeoutMs);
    switch (WaitForProcess(os, processHandle.Get(), deadline.RemainingMs(), errorText, nullptr)) {
    case WaitResult::Ended:
        break;
    case WaitResult::TimedOut: {
        // The elevated console cannot be put into a job of ours; ending it is the most we can do.
        const bool ended = os.TerminateProcess(processHandle.Get(), 1) != FALSE;
        errorText = TimedOutText(os, L"mountvol", deadline.LimitMs(), ended, nullptr);
        return false;
    }
    case WaitResult::Failed:
        return false;
    }
    if (!JudgeExitCode(os, processHandle.Get(), L"mountvol exited with code ", errorText))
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
