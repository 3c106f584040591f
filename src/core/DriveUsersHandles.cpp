// The system's handle table, and naming one handle of another process without ever hanging.
#include "core/DriveUsersDetail.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace drive_users {

namespace {

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004u);
constexpr ULONG kFirstTableBytes = 256u * 1024u;
// Thirteen million handles: far beyond any real machine, and a bound on a faulty answer.
constexpr ULONG kLargestTableBytes = 512u * 1024u * 1024u;
constexpr int kTableAttempts = 8;
// A worker only queries one handle: a small stack is plenty, and many may be given up.
constexpr SIZE_T kWorkerStackBytes = 64u * 1024u;

constexpr std::size_t kTableHeaderBytes = offsetof(SYSTEM_HANDLE_INFORMATION_EX, Handles);
constexpr std::size_t kTableEntryBytes = sizeof(SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX);

std::wstring StatusText(const wchar_t* prefix, NTSTATUS status) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08X", static_cast<unsigned>(status));
    return std::wstring(prefix) + L" (status " + code + L")";
}

// Reads the whole table into `table`, growing the buffer until the table fits in it.
bool ReadHandleTable(OsApi& os, std::vector<ULONG_PTR>& table, std::wstring& errorText) {
    ULONG bytes = kFirstTableBytes;
    for (int attempt = 0; attempt < kTableAttempts; ++attempt) {
        table.assign(bytes / sizeof(ULONG_PTR), 0);
        ULONG needed = 0;
        const NTSTATUS status =
            os.NtQuerySystemInformation(kSystemExtendedHandleInformation, table.data(), bytes,
                                        &needed);
        if (status >= 0)
            return true;
        if (status != kStatusInfoLengthMismatch) {
            errorText = StatusText(L"Reading the system's handle table failed", status);
            return false;
        }
        // Handles come and go while we read: ask for a little more than was needed just now.
        const ULONGLONG next = needed > bytes ? needed + needed / 8ull : bytes * 2ull;
        if (next > kLargestTableBytes)
            break;
        bytes = static_cast<ULONG>(next);
    }
    errorText = L"The system's handle table could not be read: it kept growing or grew too big.";
    return false;
}

// The entries the reply holds, never more than its buffer does.
std::size_t EntryCount(const std::vector<ULONG_PTR>& table) {
    ULONG_PTR count = 0;
    std::memcpy(&count, table.data(), sizeof(count));
    const std::size_t bytes = table.size() * sizeof(ULONG_PTR);
    const std::size_t room = bytes < kTableHeaderBytes ? 0 : (bytes - kTableHeaderBytes) /
                                                                 kTableEntryBytes;
    return count < room ? static_cast<std::size_t>(count) : room;
}

SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX EntryAt(const std::vector<ULONG_PTR>& table, std::size_t i) {
    SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX entry;
    const auto* bytes = reinterpret_cast<const BYTE*>(table.data());
    std::memcpy(&entry, bytes + kTableHeaderBytes + i * kTableEntryBytes, sizeof(entry));
    return entry;
}

// A naming job, shared by the search and the worker that answers it; whoever lets go last
// frees it and so closes the duplicated handle. A worker stuck in a query keeps the handle open
// until the query returns: the search never closes a handle that a worker may be using.
struct NameRequest {
    NameRequest(OsApi& system, HANDLE handle) : os(system), duplicate(system, handle) {}
    OsApi& os;
    UniqueHandle duplicate;
    HandleName answer;
    std::atomic<int> holders{2};
};

void LetGo(NameRequest* request) {
    if (request->holders.fetch_sub(1) == 1)
        delete request;
}

std::wstring FinalNtPath(OsApi& os, HANDLE file) {
    std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
    // A path can grow between the two calls; a third answer that is still too long is dropped.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            os.GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.assign(length + 1, L'\0'); // too small: the answer is the size needed
    }
    return {};
}

// Any of these queries may block for as long as another thread of the owner waits on the same
// file object, which is why they run here and never on the searching thread.
void Answer(NameRequest& request) {
    OsApi& os = request.os;
    const HANDLE file = request.duplicate.Get();
    request.answer.fileType = os.GetFileType(file);
    // Pipes and consoles are never named: their queries are the ones known to block.
    if (request.answer.fileType != FILE_TYPE_DISK)
        return;
    request.answer.ntPath = FinalNtPath(os, file);
    if (request.answer.ntPath.empty())
        return;
    BY_HANDLE_FILE_INFORMATION information;
    std::memset(&information, 0, sizeof(information));
    if (os.GetFileInformationByHandle(file, &information))
        request.answer.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD WINAPI NameWorker(LPVOID parameter) {
    auto* request = static_cast<NameRequest*>(parameter);
    Answer(*request);
    LetGo(request);
    return 0;
}

} // namespace

bool ReadFileHandles(OsApi& os, std::vector<OpenHandle>& handles, std::wstring& errorText) {
    handles.clear();
    errorText.clear();
    // A handle of our own that is surely a file object: its entry tells which type number file
    // objects have on this system, so only their handles are looked at.
    UniqueHandle probe(os, os.CreateFileW(L"NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    std::vector<ULONG_PTR> table;
    if (!ReadHandleTable(os, table, errorText))
        return false;
    const DWORD self = os.GetCurrentProcessId();
    const auto probeValue = reinterpret_cast<ULONG_PTR>(probe.Get());
    const std::size_t count = EntryCount(table);

    bool typeKnown = false;
    USHORT fileType = 0;
    for (std::size_t i = 0; probe && i < count && !typeKnown; ++i) {
        const SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX entry = EntryAt(table, i);
        if (entry.UniqueProcessId == self && entry.HandleValue == probeValue) {
            typeKnown = true;
            fileType = entry.ObjectTypeIndex;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX entry = EntryAt(table, i);
        if (typeKnown && entry.ObjectTypeIndex != fileType)
            continue;
        if (probe && entry.UniqueProcessId == self && entry.HandleValue == probeValue)
            continue;
        handles.push_back({static_cast<DWORD>(entry.UniqueProcessId), entry.HandleValue});
    }
    return true;
}

bool NameHandleWithin(OsApi& os, HANDLE duplicate, DWORD timeoutMs, HandleName& name) {
    auto* request = new NameRequest(os, duplicate);
    UniqueHandle worker(os, os.CreateThread(nullptr, kWorkerStackBytes, NameWorker, request,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!worker) {
        // No worker ever saw the request: both holds end here.
        LetGo(request);
        LetGo(request);
        return false;
    }
    const bool answered = os.WaitForSingleObject(worker.Get(), timeoutMs) == WAIT_OBJECT_0;
    // Only a finished worker's answer is read; one still running keeps the request alive.
    if (answered)
        name = request->answer;
    LetGo(request);
    return answered;
}

} // namespace drive_users
