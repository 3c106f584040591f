// The shell, files, version resources, windows and COM of the simulated machine.
#include "sim/FakeOs.h"

void FakeOs::SHChangeNotify(LONG eventId, UINT, LPCVOID item1, LPCVOID) {
    const std::wstring path = item1 != nullptr ? static_cast<const wchar_t*>(item1) : L"";
    Log("SHChangeNotify", path);
    shellNotifications.emplace_back(eventId, path);
}
BOOL FakeOs::Shell_NotifyIconW(DWORD, PNOTIFYICONDATAW) { return NotSimulated("Shell_NotifyIconW"); }
HRESULT FakeOs::SHGetFolderPathW(HWND, int, HANDLE, DWORD, LPWSTR) {
    NotSimulated("SHGetFolderPathW");
    return -1;
}
DWORD FakeOs::GetFileVersionInfoSizeW(LPCWSTR, LPDWORD) {
    NotSimulated("GetFileVersionInfoSizeW");
    return 0;
}
BOOL FakeOs::GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
    return NotSimulated("GetFileVersionInfoW");
}
BOOL FakeOs::VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, UINT*) {
    return NotSimulated("VerQueryValueW");
}
BOOL FakeOs::IsWindowVisible(HWND) { return NotSimulated("IsWindowVisible"); }
DWORD FakeOs::GetModuleFileNameW(HMODULE, LPWSTR, DWORD) {
    NotSimulated("GetModuleFileNameW");
    return 0;
}
BOOL FakeOs::WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    return NotSimulated("WriteFile");
}
BOOL FakeOs::GetFileSizeEx(HANDLE, LARGE_INTEGER*) { return NotSimulated("GetFileSizeEx"); }
DWORD FakeOs::GetFileAttributesW(LPCWSTR) {
    NotSimulated("GetFileAttributesW");
    return INVALID_FILE_ATTRIBUTES;
}
BOOL FakeOs::CreateDirectoryW(LPCWSTR, LPSECURITY_ATTRIBUTES) {
    return NotSimulated("CreateDirectoryW");
}
BOOL FakeOs::MoveFileExW(LPCWSTR, LPCWSTR, DWORD) { return NotSimulated("MoveFileExW"); }
BOOL FakeOs::DeleteFileW(LPCWSTR) { return NotSimulated("DeleteFileW"); }
HRESULT FakeOs::CoInitialize(LPVOID) {
    NotSimulated("CoInitialize");
    return -1;
}
void FakeOs::CoUninitialize() { NotSimulated("CoUninitialize"); }
HRESULT FakeOs::CreateAutomationObject(LPCWSTR, std::shared_ptr<AutomationObject>& object) {
    object.reset();
    NotSimulated("CreateAutomationObject");
    return -1;
}
HANDLE FakeOs::OpenSimFile(const std::wstring&, DWORD, DWORD) {
    NotSimulated("OpenSimFile");
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}
BOOL FakeOs::ReadSimFile(SimHandle&, LPVOID, DWORD, LPDWORD) { return NotSimulated("ReadSimFile"); }
