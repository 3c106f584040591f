// Services of the simulated machine.
#include "sim/FakeOs.h"

SC_HANDLE FakeOs::OpenSCManagerW(LPCWSTR, LPCWSTR, DWORD) {
    NotSimulated("OpenSCManagerW");
    return nullptr;
}
SC_HANDLE FakeOs::OpenServiceW(SC_HANDLE, LPCWSTR, DWORD) {
    NotSimulated("OpenServiceW");
    return nullptr;
}
BOOL FakeOs::QueryServiceStatusEx(SC_HANDLE, SC_STATUS_TYPE, LPBYTE, DWORD, LPDWORD) {
    return NotSimulated("QueryServiceStatusEx");
}
BOOL FakeOs::ControlService(SC_HANDLE, DWORD, LPSERVICE_STATUS) {
    return NotSimulated("ControlService");
}
BOOL FakeOs::StartServiceW(SC_HANDLE, DWORD, LPCWSTR*) { return NotSimulated("StartServiceW"); }
BOOL FakeOs::CloseServiceHandle(SC_HANDLE) { return NotSimulated("CloseServiceHandle"); }
