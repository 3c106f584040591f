// The pieces the finder and the closer of drive users share: the system's handle table, naming
// one handle without risking a hang, and the facts about one process (its image, start time,
// file description, user and windows). Not for use outside the DriveUsers files.
#pragma once

#include "core/DriveUsers.h"
#include "platform/Handles.h"

#include <string>
#include <vector>

namespace drive_users {

// ---- the handle table (DriveUsersHandles.cpp)

// One open handle of some process.
struct OpenHandle {
    DWORD processId = 0;
    ULONG_PTR value = 0;
};

// The handles of every process that refer to file objects (files, folders, volumes, pipes,
// consoles), in the order the system lists them. When the file object type cannot be told,
// every handle is listed. False with the error text when the table cannot be read.
bool ReadFileHandles(OsApi& os, std::vector<OpenHandle>& handles, std::wstring& errorText);

// What one handle turned out to be.
struct HandleName {
    DWORD fileType = FILE_TYPE_UNKNOWN;
    std::wstring ntPath; // \Device\HarddiskVolume5\Docs\a.txt; empty unless a disk file
    bool directory = false;
};

// Names a duplicated handle on a worker thread and waits at most `timeoutMs` for the answer.
// The handle is handed over: it is closed once nobody needs it any more, which for a worker
// stuck in a query is when that query returns. False when no answer came in time or no worker
// could be started; `name` is then left as it was.
bool NameHandleWithin(OsApi& os, HANDLE duplicate, DWORD timeoutMs, HandleName& name);

// ---- one process (DriveUsersProcesses.cpp)

// The process's image path, as a Win32 path (flags 0) or on its device (PROCESS_NAME_NATIVE).
// Empty when it cannot be read.
std::wstring ReadImagePath(OsApi& os, HANDLE process, DWORD flags);

// The process's creation time as one number; false when it cannot be read.
bool ReadStartTime(OsApi& os, HANDLE process, ULONGLONG& startTime);

// The FileDescription of a file's version resource, trimmed; empty when there is none.
std::wstring ReadFileDescription(OsApi& os, const std::wstring& path);

// The user a process runs as, kept in the buffer the system filled.
class ProcessUser {
public:
    // Reads the user of the process's token; false when the token cannot be opened or read.
    bool Read(OsApi& os, HANDLE process);
    PSID Sid() const;

private:
    std::vector<ULONG_PTR> storage_; // pointer-aligned, as TOKEN_USER needs
};

// True only when the process's user could be read and is `ours`.
bool RunsAs(OsApi& os, HANDLE process, const ProcessUser& ours);

// A visible top-level window that belongs to no other window, with its process.
struct ProcessWindow {
    HWND window = nullptr;
    DWORD processId = 0;
};
std::vector<ProcessWindow> VisibleTopLevelWindows(OsApi& os);

// The file name part of a path.
std::wstring FileNamePart(const std::wstring& path);

// Case-insensitive (ASCII) comparisons.
bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix);
bool SameIgnoringCase(const std::wstring& a, const std::wstring& b);

} // namespace drive_users
