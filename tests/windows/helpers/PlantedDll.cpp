// A stand-in for a DLL that someone left beside the program (a version.dll in Downloads, or on
// the stick the program runs from). Loaded into a process, it leaves an empty file named after
// itself plus ".loaded" beside itself, so a test sees that the loader took it. It exports the
// names that programs import from version.dll, dwmapi.dll and uxtheme.dll, so that a static
// import binds to it and the program runs on; every one of them fails.
#include <windows.h>

namespace {

void LeaveMarker(HINSTANCE module) {
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(path, L".loaded");
    HANDLE marker =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        LeaveMarker(module);
    return TRUE;
}

// Exported under the system DLLs' names by PlantedDll.def.
DWORD WINAPI PlantedVersionInfoSize(LPCWSTR, LPDWORD) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}
BOOL WINAPI PlantedVersionInfo(LPCWSTR, DWORD, DWORD, LPVOID) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}
BOOL WINAPI PlantedQueryValue(LPCVOID, LPCWSTR, LPVOID*, PUINT) {
    return FALSE;
}
HRESULT WINAPI PlantedWindowAttribute(HWND, DWORD, LPVOID, DWORD) {
    return E_FAIL;
}
HRESULT WINAPI PlantedWindowTheme(HWND, LPCWSTR, LPCWSTR) {
    return E_FAIL;
}
}
