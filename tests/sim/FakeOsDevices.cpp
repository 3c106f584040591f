// Plug and Play devices of the simulated machine: device interface sets, the device tree and
// eject requests.
#include "sim/FakeOs.h"

HDEVINFO FakeOs::SetupDiGetClassDevsW(const GUID*, LPCWSTR, HWND, DWORD) {
    NotSimulated("SetupDiGetClassDevsW");
    return INVALID_HANDLE_VALUE;
}
BOOL FakeOs::SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                         PSP_DEVICE_INTERFACE_DATA) {
    return NotSimulated("SetupDiEnumDeviceInterfaces");
}
BOOL FakeOs::SetupDiGetDeviceInterfaceDetailW(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                              PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD, LPDWORD,
                                              PSP_DEVINFO_DATA) {
    return NotSimulated("SetupDiGetDeviceInterfaceDetailW");
}
BOOL FakeOs::SetupDiGetDeviceRegistryPropertyW(HDEVINFO, PSP_DEVINFO_DATA, DWORD, LPDWORD, PBYTE,
                                               DWORD, LPDWORD) {
    return NotSimulated("SetupDiGetDeviceRegistryPropertyW");
}
BOOL FakeOs::SetupDiDestroyDeviceInfoList(HDEVINFO) {
    return NotSimulated("SetupDiDestroyDeviceInfoList");
}
CONFIGRET FakeOs::CM_Request_Device_EjectW(DEVINST, PPNP_VETO_TYPE, LPWSTR, ULONG, ULONG) {
    NotSimulated("CM_Request_Device_EjectW");
    return CR_FAILURE;
}
CONFIGRET FakeOs::CM_Get_Parent(PDEVINST, DEVINST, ULONG) {
    NotSimulated("CM_Get_Parent");
    return CR_FAILURE;
}
HANDLE FakeOs::OpenDevicePath(const std::wstring&, DWORD) {
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}
