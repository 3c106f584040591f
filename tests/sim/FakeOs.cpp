// The core of the simulated machine: handles, allocations, the call log, fault injection, the
// clock and the system message table.
#include "sim/FakeOs.h"

#include <algorithm>
#include <cstring>

// Folds only the ASCII letters, so "e:" equals "E:" while accented letters must match exactly. The
// length check comes first, which also keeps the index into b within bounds.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](wchar_t c) {
            return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
        };
        if (up(a[i]) != up(b[i]))
            return false;
    }
    return true;
}

// The texts end in a line break, as the system's own do, so code that trims the message is
// exercised. A code not listed here makes FormatMessageW fail.
FakeOs::FakeOs() {
    messages = {
        {ERROR_INVALID_FUNCTION, L"Incorrect function.\r\n"},
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.\r\n"},
        {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified.\r\n"},
        {ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, L"The handle is invalid.\r\n"},
        {ERROR_NOT_READY, L"The device is not ready.\r\n"},
        {ERROR_SHARING_VIOLATION,
         L"The process cannot access the file because it is being used by another process.\r\n"},
        {ERROR_NOT_SUPPORTED, L"The request is not supported.\r\n"},
        {ERROR_INVALID_PARAMETER, L"The parameter is incorrect.\r\n"},
        {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system.\r\n"},
        {ERROR_INSUFFICIENT_BUFFER,
         L"The data area passed to a system call is too small.\r\n"},
        {ERROR_NO_MORE_ITEMS, L"No more data is available.\r\n"},
        {ERROR_CANCELLED, L"The operation was canceled by the user.\r\n"},
        {ERROR_SERVICE_DOES_NOT_EXIST,
         L"The specified service does not exist as an installed service.\r\n"},
        {ERROR_ELEVATION_REQUIRED, L"The requested operation requires elevation.\r\n"},
        {ERROR_DISK_FULL, L"There is not enough space on the disk.\r\n"},
        {ERROR_FILE_EXISTS, L"The file exists.\r\n"},
    };
}

// Releases the message buffers nobody passed to LocalFree. They were created as wchar_t arrays, so
// they must be deleted as such and not through void*.
FakeOs::~FakeOs() {
    for (void* p : allocations)
        delete[] static_cast<wchar_t*>(p);
}

// Adding a letter again resets that drive to its defaults. The letter must be upper case, because
// DriveForPath folds to upper case before it looks a drive up.
SimDrive& FakeOs::AddDrive(wchar_t letter, UINT type) {
    SimDrive& drive = drives[letter];
    drive = SimDrive{};
    drive.type = type;
    return drive;
}

void FakeOs::RemoveDrive(wchar_t letter) { drives.erase(letter); }

// Counts only what went through Sleep; time moved on by calling PassTime directly is not included.
DWORD FakeOs::TotalSleptMs() const {
    DWORD total = 0;
    for (DWORD s : sleeps)
        total += s;
    return total;
}

// Each handle gets a new number, 4 above the last, and closing one does not give its number back.
// A stale handle is therefore not mistaken for a newer one.
HANDLE FakeOs::NewHandle(SimHandle handle) {
    const std::uintptr_t key = nextHandle_;
    nextHandle_ += 4;
    handles[key] = std::move(handle);
    return reinterpret_cast<HANDLE>(key);
}

SimHandle* FakeOs::FindHandle(HANDLE handle) {
    auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == handles.end() ? nullptr : &it->second;
}

int FakeOs::CountCalls(const std::string& function) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const SimCall& c) { return c.function == function; }));
}

std::vector<std::string> FakeOs::CallNames(const std::set<std::string>& only) const {
    std::vector<std::string> names;
    for (const SimCall& c : calls) {
        if (only.empty() || only.count(c.function) != 0)
            names.push_back(c.function);
    }
    return names;
}

// The number counts from now: after two calls, nth = 1 plans the fault for call 3. Only functions
// that go through Faulted are counted, so a plan for one that merely logs has no effect.
void FakeOs::FailNth(const std::string& function, int nth, DWORD code) {
    faults_[function][callCounts_[function] + nth] = code;
}

void FakeOs::FailAlways(const std::string& function, DWORD code) { alwaysFaults_[function] = code; }

// The entry is stored before the hook runs, so the hook finds the current call in the log. It
// receives a copy because a nested call can grow the vector and move its elements.
void FakeOs::Log(const std::string& function, std::wstring argument) {
    calls.push_back({function, std::move(argument)});
    if (onCall) {
        const SimCall call = calls.back(); // the hook may log calls of its own
        onCall(call);
    }
}

// Returns true when the call must fail, with lastError already set. Logging comes before counting,
// so a hook can still use FailNth(function, 1) to fail the very call it is told about. A permanent
// fault wins over a planned one, and a planned one is used up when it fires.
bool FakeOs::Faulted(const std::string& function, std::wstring argument) {
    Log(function, std::move(argument));
    const int number = ++callCounts_[function];
    auto always = alwaysFaults_.find(function);
    if (always != alwaysFaults_.end()) {
        lastError = always->second;
        return true;
    }
    auto planned = faults_.find(function);
    if (planned != faults_.end()) {
        auto due = planned->second.find(number);
        if (due != planned->second.end()) {
            lastError = due->second;
            planned->second.erase(due);
            return true;
        }
    }
    return false;
}

// Lets a caller set the error and return in one statement. FALSE is 0, so it also serves functions
// that return a length.
BOOL FakeOs::Fail(DWORD code) {
    lastError = code;
    return FALSE;
}

BOOL FakeOs::NotSimulated(const std::string& function) {
    Log(function, L"(not simulated)");
    return Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

// Accepts only a drive itself: "E:", "E:\" and "\\.\E:", in either case. A longer path such as
// "E:\a" gives null, and so does a letter with no drive. The letter is written only on success and
// may be null.
SimDrive* FakeOs::DriveForPath(const std::wstring& path, wchar_t* letter) {
    std::wstring p = path;
    if (p.rfind(L"\\\\.\\", 0) == 0)
        p = p.substr(4);
    if (p.size() < 2 || p[1] != L':')
        return nullptr;
    if (p.size() > 3 || (p.size() == 3 && p[2] != L'\\'))
        return nullptr;
    wchar_t l = p[0];
    if (l >= L'a' && l <= L'z')
        l = static_cast<wchar_t>(l - 32);
    auto it = drives.find(l);
    if (it == drives.end())
        return nullptr;
    if (letter != nullptr)
        *letter = l;
    return &it->second;
}

// ---- kernel32: errors, time, memory

DWORD FakeOs::GetLastError() { return lastError; }

void FakeOs::SetLastError(DWORD code) { lastError = code; }

DWORD FakeOs::FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer,
                             DWORD size, va_list*) {
    if (Faulted("FormatMessageW", std::to_wstring(messageId)))
        return 0;
    auto it = messages.find(messageId);
    if (it == messages.end()) {
        lastError = 317; // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    const std::wstring& text = it->second;
    // With this flag the buffer argument is really the address of a pointer, which receives the
    // new block. Recording it in allocations is what lets LocalFree recognise it later.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        auto* copy = new wchar_t[text.size() + 1];
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = L'\0';
        allocations.insert(copy);
        *reinterpret_cast<LPWSTR*>(buffer) = copy;
        return static_cast<DWORD>(text.size());
    }
    // The terminator needs room as well: "Access is denied." with its line break is 19 characters,
    // so a size of 19 fails and 20 is enough.
    if (size <= text.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

HLOCAL FakeOs::LocalFree(HLOCAL memory) {
    Log("LocalFree");
    if (memory == nullptr)
        return nullptr;
    // Erasing the entry before deleting the block keeps the destructor from freeing it a second
    // time.
    if (allocations.erase(memory) == 0)
        return memory; // not ours: the real function fails the same way
    delete[] static_cast<wchar_t*>(memory);
    return nullptr;
}

void FakeOs::Sleep(DWORD milliseconds) {
    Log("Sleep", std::to_wstring(milliseconds));
    sleeps.push_back(milliseconds);
    PassTime(milliseconds);
}

// Due events are moved out first and run only after the loop, because an action may call After and
// so change timedEvents. The clock already shows the end of the whole step when they run, and they
// run in the order they were added, not by due time.
void FakeOs::PassTime(DWORD milliseconds) {
    tick += milliseconds;
    std::vector<TimedEvent> due;
    for (auto it = timedEvents.begin(); it != timedEvents.end();) {
        // Compared before subtracting, since the unsigned remainder would wrap. An event with 500
        // left keeps 300 after a step of 200 and fires on the next step of 300.
        if (it->remainingMs <= milliseconds) {
            due.push_back(std::move(*it));
            it = timedEvents.erase(it);
        } else {
            it->remainingMs -= milliseconds;
            ++it;
        }
    }
    for (TimedEvent& event : due)
        event.action(*this);
}

void FakeOs::After(DWORD afterMs, std::function<void(FakeOs&)> action) {
    timedEvents.push_back({afterMs, std::move(action)});
}

DWORD FakeOs::GetTickCount() { return tick; }

// The clock starts at 14:00 on a fixed day and follows tick: 3661005 gives 15:01:01 and 5
// milliseconds. Hours wrap at 24 but the date stays the same.
void FakeOs::GetLocalTime(LPSYSTEMTIME time) {
    std::memset(time, 0, sizeof(*time));
    time->wYear = 2026;
    time->wMonth = 12;
    time->wDay = 15;
    const DWORD seconds = tick / 1000;
    time->wHour = static_cast<WORD>((14 + seconds / 3600) % 24);
    time->wMinute = static_cast<WORD>((seconds / 60) % 60);
    time->wSecond = static_cast<WORD>(seconds % 60);
    time->wMilliseconds = static_cast<WORD>(tick % 1000);
}

int FakeOs::GetLocaleInfoW(DWORD, DWORD type, LPWSTR data, int size) {
    // The size includes the terminator, so a separator of one character needs a buffer of 2.
    const int needed = static_cast<int>(timeSeparator.size()) + 1;
    if (type != LOCALE_STIME || size < needed) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::copy(timeSeparator.begin(), timeSeparator.end(), data);
    data[needed - 1] = L'\0';
    return needed;
}

UINT FakeOs::SetErrorMode(UINT mode) {
    Log("SetErrorMode", std::to_wstring(mode));
    const UINT previous = errorMode;
    errorMode = mode;
    errorModes.push_back(mode);
    return previous;
}

BOOL FakeOs::CloseHandle(HANDLE object) {
    // A close that reports a failure (a write-behind error, say) has let go of the handle all
    // the same: nobody can close it twice.
    const bool faulted = Faulted("CloseHandle");
    auto it = handles.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == handles.end())
        return Fail(ERROR_INVALID_HANDLE);
    // Copied because the entry is erased before OnHandleClosed is told, which needs the handle's
    // data but must find it already gone from the table.
    const SimHandle closed = it->second;
    handles.erase(it);
    OnHandleClosed(closed);
    return faulted ? FALSE : TRUE;
}

BOOL FakeOs::ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                      LPOVERLAPPED) {
    // Cleared before anything can fail, so a failed read reports zero bytes and not a leftover
    // count.
    if (bytesRead != nullptr)
        *bytesRead = 0;
    if (Faulted("ReadFile"))
        return FALSE;
    SimHandle* handle = FindHandle(file);
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (handle->kind == "file")
        return ReadSimFile(*handle, buffer, bytesToRead, bytesRead);
    return ReadPipe(*handle, buffer, bytesToRead, bytesRead);
}

UINT FakeOs::GetACP() { return 1252; }

int FakeOs::MultiByteToWideChar(UINT, DWORD, LPCCH multiByte, int bytes, LPWSTR wide,
                                int wideChars) {
    // The simulated ANSI code page maps each byte to the character of the same code (Latin-1).
    if (bytes < 0)
        bytes = static_cast<int>(std::strlen(multiByte)) + 1;
    if (wideChars == 0)
        return bytes;
    if (wideChars < bytes) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    for (int i = 0; i < bytes; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(multiByte[i]));
    return bytes;
}

DWORD FakeOs::CharUpperBuffW(LPWSTR text, DWORD length) {
    Log("CharUpperBuffW");
    // Upper-cases ASCII and the Latin-1 letters, like the system does for them.
    for (DWORD i = 0; i < length; ++i) {
        wchar_t& c = text[i];
        // Lower-case Latin-1 letters lie 32 above their capitals, so 0xE9 becomes 0xC9. The
        // division sign 0xF7 sits inside that range but is no letter, and 0xFF is left out because
        // its capital is not in Latin-1.
        if ((c >= L'a' && c <= L'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            c = static_cast<wchar_t>(c - 32);
    }
    return length;
}
