// The shell, files, version resources, windows and COM of the simulated machine.
#include "sim/FakeOs.h"

#include <algorithm>
#include <cstring>

namespace {

// The folder part of a key ("" for a name in the current folder).
std::wstring ParentKey(const std::wstring& key) {
    const std::size_t cut = key.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : key.substr(0, cut);
}

bool IsRootKey(const std::wstring& key) {
    return key.size() == 2 && key[1] == L':';
}

constexpr char kVersionBlockMagic[4] = {'V', 'S', 'I', 'M'};

} // namespace

std::wstring FakeOs::FileKey(const std::wstring& path) {
    std::wstring key = path;
    for (wchar_t& c : key) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - 32);
        if (c == L'/')
            c = L'\\';
    }
    while (key.size() > 1 && key.back() == L'\\')
        key.pop_back();
    return key;
}

void FakeOs::PutFile(const std::wstring& path, std::string bytes) {
    files[FileKey(path)].bytes = std::move(bytes);
}

std::optional<std::string> FakeOs::FileBytes(const std::wstring& path) const {
    auto it = files.find(FileKey(path));
    if (it == files.end())
        return std::nullopt;
    return it->second.bytes;
}

bool FakeOs::FolderExists(const std::wstring& path) const {
    const std::wstring key = FileKey(path);
    return key.empty() || IsRootKey(key) || folders.count(key) != 0;
}

void FakeOs::DenyPath(const std::wstring& path, DWORD code) {
    pathErrors[FileKey(path)] = code;
}

void FakeOs::SetFileVersion(WORD major, WORD minor, WORD release, WORD build) {
    VS_FIXEDFILEINFO info;
    std::memset(&info, 0, sizeof(info));
    info.dwSignature = 0xFEEF04BD;
    info.dwFileVersionMS = (static_cast<DWORD>(major) << 16) | minor;
    info.dwFileVersionLS = (static_cast<DWORD>(release) << 16) | build;
    // The product version differs on purpose: the program must show the file version.
    info.dwProductVersionMS = 0x00090009;
    info.dwProductVersionLS = 0x00090009;
    versionInfo = info;
}

void FakeOs::SHChangeNotify(LONG eventId, UINT, LPCVOID item1, LPCVOID) {
    const std::wstring path = item1 != nullptr ? static_cast<const wchar_t*>(item1) : L"";
    Log("SHChangeNotify", path);
    shellNotifications.emplace_back(eventId, path);
}

BOOL FakeOs::Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    NotifyIconCall call{message, *data, FALSE};
    if (Faulted("Shell_NotifyIconW", std::to_wstring(message))) {
        notifyIconCalls.push_back(call);
        return FALSE;
    }
    const bool present = notifyIcons.count(data->uID) != 0;
    switch (message) {
    case NIM_ADD:
        call.result = present ? FALSE : TRUE;
        notifyIcons.insert(data->uID);
        break;
    case NIM_MODIFY:
        call.result = present ? TRUE : FALSE;
        break;
    case NIM_DELETE:
        call.result = present ? TRUE : FALSE;
        notifyIcons.erase(data->uID);
        break;
    default:
        call.result = FALSE;
    }
    notifyIconCalls.push_back(call);
    return call.result;
}

HRESULT FakeOs::SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
    Log("SHGetFolderPathW", std::to_wstring(folder));
    path[0] = L'\0';
    if (folder != CSIDL_APPDATA || FAILED(appDataResult))
        return FAILED(appDataResult) ? appDataResult : static_cast<HRESULT>(0x80070057);
    const std::size_t n = std::min<std::size_t>(appDataFolder.size(), MAX_PATH - 1);
    std::copy(appDataFolder.begin(), appDataFolder.begin() + static_cast<std::ptrdiff_t>(n), path);
    path[n] = L'\0';
    return appDataResult;
}

DWORD FakeOs::GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle != nullptr)
        *handle = 0;
    if (Faulted("GetFileVersionInfoSizeW", fileName))
        return 0;
    if (!versionInfo || FileKey(fileName) != FileKey(moduleFileName)) {
        lastError = 1813; // ERROR_RESOURCE_TYPE_NOT_FOUND
        return 0;
    }
    return sizeof(kVersionBlockMagic) + sizeof(VS_FIXEDFILEINFO);
}

BOOL FakeOs::GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
    if (Faulted("GetFileVersionInfoW", fileName))
        return FALSE;
    if (!versionInfo || FileKey(fileName) != FileKey(moduleFileName))
        return Fail(1813);
    if (size < sizeof(kVersionBlockMagic) + sizeof(VS_FIXEDFILEINFO))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* bytes = static_cast<BYTE*>(data);
    std::memcpy(bytes, kVersionBlockMagic, sizeof(kVersionBlockMagic));
    std::memcpy(bytes + sizeof(kVersionBlockMagic), &*versionInfo, sizeof(VS_FIXEDFILEINFO));
    return TRUE;
}

BOOL FakeOs::VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (Faulted("VerQueryValueW", subBlock))
        return FALSE;
    const auto* bytes = static_cast<const BYTE*>(block);
    if (std::wstring(subBlock) != L"\\" ||
        std::memcmp(bytes, kVersionBlockMagic, sizeof(kVersionBlockMagic)) != 0)
        return FALSE;
    *buffer = const_cast<BYTE*>(bytes + sizeof(kVersionBlockMagic));
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

BOOL FakeOs::IsWindowVisible(HWND) {
    Log("IsWindowVisible");
    return windowVisible ? TRUE : FALSE;
}

DWORD FakeOs::GetModuleFileNameW(HMODULE, LPWSTR fileName, DWORD size) {
    if (Faulted("GetModuleFileNameW"))
        return 0;
    if (size <= moduleFileName.size()) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::copy(moduleFileName.begin(), moduleFileName.end(), fileName);
    fileName[moduleFileName.size()] = L'\0';
    return static_cast<DWORD>(moduleFileName.size());
}

HANDLE FakeOs::OpenSimFile(const std::wstring& path, DWORD access, DWORD disposition) {
    const std::wstring key = FileKey(path);
    auto denied = pathErrors.find(key);
    if (denied != pathErrors.end()) {
        lastError = denied->second;
        return INVALID_HANDLE_VALUE;
    }
    if (!FolderExists(ParentKey(key))) {
        lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (folders.count(key) != 0) {
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    auto it = files.find(key);
    if (disposition == OPEN_EXISTING) {
        if (it == files.end()) {
            lastError = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
    } else if (disposition == CREATE_ALWAYS) {
        files[key].bytes.clear();
    } else {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    SimHandle handle;
    handle.kind = "file";
    handle.path = path;
    handle.access = access;
    HANDLE h = NewHandle(handle);
    filePositions[reinterpret_cast<std::uintptr_t>(h)] = 0;
    return h;
}

BOOL FakeOs::ReadSimFile(SimHandle& handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    if ((handle.access & GENERIC_READ) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    auto file = files.find(FileKey(handle.path));
    if (file == files.end())
        return Fail(ERROR_FILE_NOT_FOUND);
    std::size_t* position = nullptr;
    for (auto& [key, h] : handles) {
        if (&h == &handle)
            position = &filePositions[key];
    }
    const std::string& bytes = file->second.bytes;
    const std::size_t start = std::min(*position, bytes.size());
    const std::size_t n = std::min<std::size_t>(bytesToRead, bytes.size() - start);
    std::memcpy(buffer, bytes.data() + start, n);
    *position = start + n;
    if (bytesRead != nullptr)
        *bytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL FakeOs::WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                       LPOVERLAPPED) {
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    if (Faulted("WriteFile"))
        return FALSE;
    SimHandle* handle = FindHandle(file);
    if (handle == nullptr || handle->kind != "file")
        return Fail(ERROR_INVALID_HANDLE);
    if ((handle->access & GENERIC_WRITE) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    std::string& bytes = files[FileKey(handle->path)].bytes;
    std::size_t& position = filePositions[reinterpret_cast<std::uintptr_t>(file)];
    if (bytes.size() < position + bytesToWrite)
        bytes.resize(position + bytesToWrite);
    std::memcpy(bytes.data() + position, buffer, bytesToWrite);
    position += bytesToWrite;
    if (bytesWritten != nullptr)
        *bytesWritten = bytesToWrite;
    return TRUE;
}

BOOL FakeOs::GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    if (Faulted("GetFileSizeEx"))
        return FALSE;
    SimHandle* handle = FindHandle(file);
    if (handle == nullptr || handle->kind != "file")
        return Fail(ERROR_INVALID_HANDLE);
    auto it = files.find(FileKey(handle->path));
    size->QuadPart = it == files.end() ? 0 : static_cast<LONGLONG>(it->second.bytes.size());
    return TRUE;
}

DWORD FakeOs::GetFileAttributesW(LPCWSTR fileName) {
    if (Faulted("GetFileAttributesW", fileName))
        return INVALID_FILE_ATTRIBUTES;
    const std::wstring key = FileKey(fileName);
    if (IsRootKey(key) || folders.count(key) != 0)
        return FILE_ATTRIBUTE_DIRECTORY;
    if (files.count(key) != 0)
        return FILE_ATTRIBUTE_NORMAL;
    lastError = FolderExists(ParentKey(key)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
}

BOOL FakeOs::CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    if (Faulted("CreateDirectoryW", pathName))
        return FALSE;
    const std::wstring key = FileKey(pathName);
    auto denied = pathErrors.find(key);
    if (denied != pathErrors.end())
        return Fail(denied->second);
    if (IsRootKey(key) || folders.count(key) != 0 || files.count(key) != 0)
        return Fail(ERROR_ALREADY_EXISTS);
    if (!FolderExists(ParentKey(key)))
        return Fail(ERROR_PATH_NOT_FOUND);
    folders.insert(key);
    return TRUE;
}

BOOL FakeOs::MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
    moveFlags.push_back(flags);
    if (Faulted("MoveFileExW", std::wstring(existingName) + L" -> " + newName))
        return FALSE;
    const std::wstring from = FileKey(existingName);
    const std::wstring to = FileKey(newName);
    for (const std::wstring& key : {from, to}) {
        auto denied = pathErrors.find(key);
        if (denied != pathErrors.end())
            return Fail(denied->second);
    }
    auto source = files.find(from);
    if (source == files.end())
        return Fail(ERROR_FILE_NOT_FOUND);
    if (!FolderExists(ParentKey(to)))
        return Fail(ERROR_PATH_NOT_FOUND);
    if (folders.count(to) != 0 ||
        (files.count(to) != 0 && (flags & MOVEFILE_REPLACE_EXISTING) == 0))
        return Fail(ERROR_ALREADY_EXISTS);
    SimFile moved = source->second;
    files.erase(source);
    files[to] = std::move(moved);
    return TRUE;
}

BOOL FakeOs::DeleteFileW(LPCWSTR fileName) {
    if (Faulted("DeleteFileW", fileName))
        return FALSE;
    if (files.erase(FileKey(fileName)) == 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    return TRUE;
}

HRESULT FakeOs::CoInitialize(LPVOID) {
    NotSimulated("CoInitialize");
    return -1;
}
void FakeOs::CoUninitialize() {
    NotSimulated("CoUninitialize");
}
HRESULT FakeOs::CreateAutomationObject(LPCWSTR, std::shared_ptr<AutomationObject>& object) {
    object.reset();
    NotSimulated("CreateAutomationObject");
    return -1;
}
