// Processes and pipes of the simulated machine.
#include "sim/FakeOs.h"

BOOL FakeOs::CreatePipe(PHANDLE, PHANDLE, LPSECURITY_ATTRIBUTES, DWORD) {
    return NotSimulated("CreatePipe");
}
BOOL FakeOs::SetHandleInformation(HANDLE, DWORD, DWORD) {
    return NotSimulated("SetHandleInformation");
}
HANDLE FakeOs::GetStdHandle(DWORD) {
    Log("GetStdHandle");
    return nullptr;
}
BOOL FakeOs::CreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                            DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    return NotSimulated("CreateProcessW");
}
DWORD FakeOs::WaitForSingleObject(HANDLE, DWORD) {
    NotSimulated("WaitForSingleObject");
    return WAIT_FAILED;
}
BOOL FakeOs::GetExitCodeProcess(HANDLE, LPDWORD) { return NotSimulated("GetExitCodeProcess"); }
BOOL FakeOs::ReadPipe(SimHandle&, LPVOID, DWORD, LPDWORD) { return NotSimulated("ReadPipe"); }
void FakeOs::OnHandleClosed(const SimHandle&) {}
DWORD FakeOs::ExpandEnvironmentStringsW(LPCWSTR, LPWSTR, DWORD) {
    NotSimulated("ExpandEnvironmentStringsW");
    return 0;
}
UINT FakeOs::GetSystemDirectoryW(LPWSTR, UINT) {
    NotSimulated("GetSystemDirectoryW");
    return 0;
}
BOOL FakeOs::ShellExecuteExW(LPSHELLEXECUTEINFOW) { return NotSimulated("ShellExecuteExW"); }
