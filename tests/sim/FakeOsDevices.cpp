// Plug and Play devices of the simulated machine: device interface sets, the device tree and
// eject requests. Size fields are checked as the system checks them, so a structure sized for
// another build is refused here as it would be there.
#include "sim/FakeOs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

const GUID kSimVolumeInterfaceClass = {
    0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kSimDiskInterfaceClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Copies text and its terminating zero into a buffer of `bytes` bytes.
void CopyTerminated(const std::wstring& text, void* buffer) {
    auto* out = static_cast<BYTE*>(buffer);
    const WCHAR zero = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const WCHAR c = static_cast<WCHAR>(text[i]);
        std::memcpy(out + i * sizeof(WCHAR), &c, sizeof(WCHAR));
    }
    std::memcpy(out + text.size() * sizeof(WCHAR), &zero, sizeof(WCHAR));
}

} // namespace

// ---- machine set-up

DEVINST FakeOs::AddDevNode(DEVINST parent, std::wstring friendlyName, std::wstring description) {
    const DEVINST id = nextDevNode++;
    SimDevNode& node = devNodes[id];
    node.parent = parent;
    node.friendlyName = std::move(friendlyName);
    node.description = std::move(description);
    node.instanceId = L"SIM\\NODE\\" + std::to_wstring(id);
    return id;
}

SimDeviceInterface& FakeOs::AddVolumeInterface(DEVINST node, std::wstring path,
                                               std::vector<DWORD> extentDisks) {
    SimDeviceInterface& added = deviceInterfaces.emplace_back();
    added.interfaceClass = kSimVolumeInterfaceClass;
    added.path = std::move(path);
    added.node = node;
    added.extentDisks = std::move(extentDisks);
    return added;
}

SimDeviceInterface& FakeOs::AddDiskInterface(DEVINST node, std::wstring path, DWORD deviceNumber) {
    SimDeviceInterface& added = deviceInterfaces.emplace_back();
    added.interfaceClass = kSimDiskInterfaceClass;
    added.path = std::move(path);
    added.node = node;
    added.deviceNumber = deviceNumber;
    return added;
}

SimUsbStick FakeOs::AddUsbStick(wchar_t letter, DWORD diskNumber) {
    SimDrive& drive = AddDrive(letter, DRIVE_REMOVABLE);
    drive.extentDisks = {diskNumber};
    const std::wstring serial = std::to_wstring(diskNumber) + L"&0";
    SimUsbStick stick;
    stick.usb = AddDevNode(0, L"", L"USB Mass Storage Device");
    stick.disk = AddDevNode(stick.usb, L"Sim Stick USB Device", L"Disk drive");
    stick.volume = AddDevNode(stick.disk, L"", L"Volume");
    devNodes[stick.volume].drive = letter;
    // The USB device is what the user plugs in, so it is the removable one, as the hub reports
    // it; the disk and the volume are removed with it. Each stick has a serial of its own, so a
    // second stick that gets the same disk number is still another device.
    devNodes[stick.usb].status = DN_REMOVABLE;
    const std::wstring unique = L"SIM" + std::to_wstring(stick.usb);
    devNodes[stick.usb].instanceId = L"USB\\VID_5353&PID_4B59\\" + unique;
    devNodes[stick.disk].instanceId =
        L"USBSTOR\\DISK&VEN_SIM&PROD_STICK&REV_1.00\\" + unique + L"&0";
    devNodes[stick.volume].instanceId =
        L"STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_SIM&PROD_STICK&REV_1.00#" + unique +
        L"&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    stick.diskPath = L"\\\\?\\usbstor#disk&ven_sim&prod_stick&rev_1.00#" + serial +
                     L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    stick.volumePath = L"\\\\?\\storage#volume#_??_usbstor#disk&ven_sim&prod_stick#" + serial +
                       L"#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    AddDiskInterface(stick.disk, stick.diskPath, diskNumber);
    AddVolumeInterface(stick.volume, stick.volumePath, {diskNumber});
    return stick;
}

std::set<DEVINST> FakeOs::DevNodeSubtree(DEVINST node) const {
    std::set<DEVINST> subtree{node};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [id, n] : devNodes) {
            if (subtree.count(n.parent) != 0 && subtree.insert(id).second)
                grew = true;
        }
    }
    return subtree;
}

void FakeOs::UnplugDevice(DEVINST node) {
    const std::set<DEVINST> subtree = DevNodeSubtree(node);
    for (const DEVINST id : subtree) {
        if (devNodes[id].drive != 0)
            drives.erase(devNodes[id].drive);
        devNodes.erase(id);
    }
    deviceInterfaces.erase(
        std::remove_if(deviceInterfaces.begin(), deviceInterfaces.end(),
                       [&](const SimDeviceInterface& i) { return subtree.count(i.node) != 0; }),
        deviceInterfaces.end());
}

SimDeviceInterface* FakeOs::FindDeviceInterface(const std::wstring& path) {
    for (SimDeviceInterface& i : deviceInterfaces) {
        if (SameTextIgnoringCase(i.path, path))
            return &i;
    }
    return nullptr;
}

HANDLE FakeOs::OpenDevicePath(const std::wstring& path, DWORD access) {
    const SimDeviceInterface* found = FindDeviceInterface(path);
    if (found == nullptr || !found->present) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (!found->openable) {
        lastError = found->openError;
        return INVALID_HANDLE_VALUE;
    }
    SimHandle handle;
    handle.kind = "device";
    handle.path = found->path;
    handle.access = access;
    return NewHandle(handle);
}

// ---- setupapi

HDEVINFO FakeOs::SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags) {
    if (Faulted("SetupDiGetClassDevsW", std::to_wstring(flags)))
        return INVALID_HANDLE_VALUE;
    if (classGuid == nullptr) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    DeviceInfoSet set;
    set.interfaceClass = *classGuid;
    set.flags = flags;
    // Without DIGCF_DEVICEINTERFACE the GUID names a setup class, and no interface is listed.
    if ((flags & DIGCF_DEVICEINTERFACE) != 0) {
        for (const SimDeviceInterface& i : deviceInterfaces) {
            const bool listed = i.present || (flags & DIGCF_PRESENT) == 0;
            if (listed && SameGuid(i.interfaceClass, *classGuid))
                set.members.push_back(i);
        }
    }
    const std::uintptr_t key = nextDeviceInfoSet;
    nextDeviceInfoSet += 8;
    deviceInfoSets[key] = std::move(set);
    return reinterpret_cast<HDEVINFO>(key);
}

BOOL FakeOs::SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                         const GUID* interfaceClassGuid, DWORD memberIndex,
                                         PSP_DEVICE_INTERFACE_DATA interfaceData) {
    if (Faulted("SetupDiEnumDeviceInterfaces", std::to_wstring(memberIndex)))
        return FALSE;
    auto it = deviceInfoSets.find(reinterpret_cast<std::uintptr_t>(set));
    if (it == deviceInfoSets.end())
        return Fail(ERROR_INVALID_HANDLE);
    if (deviceInfo != nullptr)
        return Fail(ERROR_CALL_NOT_IMPLEMENTED); // filtering by device is not modelled
    if (interfaceData == nullptr || interfaceClassGuid == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    const DeviceInfoSet& info = it->second;
    if (!SameGuid(*interfaceClassGuid, info.interfaceClass) || memberIndex >= info.members.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    interfaceData->InterfaceClassGuid = info.interfaceClass;
    interfaceData->Flags = SPINT_ACTIVE;
    interfaceData->Reserved = memberIndex + 1; // which member the later calls mean
    return TRUE;
}

BOOL FakeOs::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                              PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                              DWORD detailSize, LPDWORD requiredSize,
                                              PSP_DEVINFO_DATA deviceInfo) {
    if (Faulted("SetupDiGetDeviceInterfaceDetailW", detail == nullptr ? L"sizing" : L"detail"))
        return FALSE;
    auto it = deviceInfoSets.find(reinterpret_cast<std::uintptr_t>(set));
    if (it == deviceInfoSets.end())
        return Fail(ERROR_INVALID_HANDLE);
    const DeviceInfoSet& info = it->second;
    // A size field that is wrong is an invalid parameter on input and an invalid user buffer
    // on output, as the platform documents it.
    if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        interfaceData->Reserved == 0 || interfaceData->Reserved > info.members.size())
        return Fail(ERROR_INVALID_PARAMETER);
    constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    if (detail == nullptr && detailSize != 0)
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (detail != nullptr && (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
                              detailSize < pathOffset + sizeof(WCHAR)))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (deviceInfo != nullptr && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);

    const SimDeviceInterface& member = info.members[interfaceData->Reserved - 1];
    if (rawInterfaceDetail && !RawInterfaceDetail(detail, detailSize, requiredSize))
        return FALSE;
    const DWORD needed = static_cast<DWORD>(pathOffset + (member.path.size() + 1) * sizeof(WCHAR));
    if (!rawInterfaceDetail) {
        if (requiredSize != nullptr)
            *requiredSize = needed;
        if (detail == nullptr || detailSize < needed)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        CopyTerminated(member.path, reinterpret_cast<BYTE*>(detail) + pathOffset);
    }
    if (deviceInfo != nullptr) {
        deviceInfo->ClassGuid = GUID{};
        deviceInfo->DevInst = member.node;
        deviceInfo->Reserved = interfaceData->Reserved;
    }
    return TRUE;
}

BOOL FakeOs::SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                               DWORD property, LPDWORD propertyRegDataType,
                                               PBYTE buffer, DWORD bufferSize,
                                               LPDWORD requiredSize) {
    if (Faulted("SetupDiGetDeviceRegistryPropertyW", std::to_wstring(property)))
        return FALSE;
    if (deviceInfoSets.count(reinterpret_cast<std::uintptr_t>(set)) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    if (deviceInfo == nullptr || deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    auto node = devNodes.find(deviceInfo->DevInst);
    if (node == devNodes.end())
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring value;
    if (property == SPDRP_FRIENDLYNAME)
        value = node->second.friendlyName;
    else if (property == SPDRP_DEVICEDESC)
        value = node->second.description;
    if (value.empty())
        return Fail(ERROR_INVALID_DATA); // the device has no such property
    const DWORD needed = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
    if (requiredSize != nullptr)
        *requiredSize = needed;
    if (propertyRegDataType != nullptr)
        *propertyRegDataType = REG_SZ;
    if (buffer == nullptr || bufferSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    CopyTerminated(value, buffer);
    return TRUE;
}

BOOL FakeOs::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    Log("SetupDiDestroyDeviceInfoList");
    if (deviceInfoSets.erase(reinterpret_cast<std::uintptr_t>(set)) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

// ---- cfgmgr32

CONFIGRET FakeOs::CM_Request_Device_EjectW(DEVINST device, PPNP_VETO_TYPE vetoType, LPWSTR vetoName,
                                           ULONG nameLength, ULONG) {
    if (Faulted("CM_Request_Device_EjectW", std::to_wstring(device)))
        return CR_FAILURE;
    ejectRequests.push_back(device);
    auto found = devNodes.find(device);
    if (found == devNodes.end())
        return CR_NO_SUCH_DEVNODE;

    const std::set<DEVINST> subtree = DevNodeSubtree(device);

    CONFIGRET result = found->second.ejectResult;
    DWORD veto = found->second.vetoType;
    std::wstring holder = found->second.vetoName;
    if (result == CR_SUCCESS) {
        // Any handle still open on a volume or device below the node keeps it, ours included.
        for (const auto& [key, handle] : handles) {
            bool below = false;
            for (const DEVINST id : subtree) {
                const SimDevNode& node = devNodes[id];
                if (handle.kind == "volume" && node.drive != 0 && handle.drive == node.drive)
                    below = true;
            }
            for (const SimDeviceInterface& i : deviceInterfaces) {
                if (handle.kind == "device" && subtree.count(i.node) != 0 &&
                    SameTextIgnoringCase(handle.path, i.path))
                    below = true;
            }
            if (below) {
                result = CR_REMOVE_VETOED;
                veto = PNP_VetoOutstandingOpen;
                holder = handle.path;
                break;
            }
        }
    }
    if (result != CR_SUCCESS) {
        // Like the system, only what it has to say is written: a refusal without a reason
        // leaves the caller's veto outputs as they were.
        if (veto != 0 || !holder.empty()) {
            if (vetoType != nullptr)
                std::memcpy(vetoType, &veto, sizeof(veto));
            if (vetoName != nullptr && nameLength > 0) {
                const std::size_t n = std::min<std::size_t>(holder.size(), nameLength - 1);
                std::copy_n(holder.begin(), n, vetoName);
                vetoName[n] = L'\0';
            }
        }
        return result;
    }

    // Ejected: the nodes, their interfaces and their drive letters are gone.
    UnplugDevice(device);
    return CR_SUCCESS;
}

CONFIGRET FakeOs::CM_Get_Parent(PDEVINST parent, DEVINST device, ULONG) {
    if (Faulted("CM_Get_Parent", std::to_wstring(device)))
        return CR_NO_SUCH_DEVNODE;
    auto found = devNodes.find(device);
    if (parent == nullptr)
        return CR_FAILURE;
    *parent = 0;
    if (found == devNodes.end() || found->second.parent == 0)
        return CR_NO_SUCH_DEVNODE;
    *parent = found->second.parent;
    return CR_SUCCESS;
}

// Children and siblings in the order the nodes were added, as the system keeps them in the
// order their bus reported them.
CONFIGRET FakeOs::CM_Get_Child(PDEVINST child, DEVINST device, ULONG) {
    if (Faulted("CM_Get_Child", std::to_wstring(device)))
        return CR_FAILURE;
    if (child == nullptr)
        return CR_FAILURE;
    *child = 0;
    if (devNodes.count(device) == 0)
        return CR_NO_SUCH_DEVNODE;
    for (const auto& [id, node] : devNodes) {
        if (node.parent == device) {
            *child = id;
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET FakeOs::CM_Get_Sibling(PDEVINST sibling, DEVINST device, ULONG) {
    if (Faulted("CM_Get_Sibling", std::to_wstring(device)))
        return CR_FAILURE;
    if (sibling == nullptr)
        return CR_FAILURE;
    *sibling = 0;
    auto found = devNodes.find(device);
    if (found == devNodes.end())
        return CR_NO_SUCH_DEVNODE;
    for (auto next = std::next(found); next != devNodes.end(); ++next) {
        if (next->second.parent == found->second.parent) {
            *sibling = next->first;
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET FakeOs::CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST device,
                                        ULONG) {
    if (Faulted("CM_Get_DevNode_Status", std::to_wstring(device)))
        return CR_FAILURE;
    if (status == nullptr || problemNumber == nullptr)
        return CR_FAILURE;
    *status = 0;
    *problemNumber = 0;
    auto found = devNodes.find(device);
    if (found == devNodes.end())
        return CR_NO_SUCH_DEVNODE;
    *status = found->second.status;
    return CR_SUCCESS;
}

CONFIGRET FakeOs::CM_Get_Device_IDW(DEVINST device, LPWSTR buffer, ULONG bufferLength, ULONG) {
    if (Faulted("CM_Get_Device_IDW", std::to_wstring(device)))
        return CR_FAILURE;
    auto found = devNodes.find(device);
    if (found == devNodes.end())
        return CR_NO_SUCH_DEVNODE;
    const std::wstring& id = found->second.instanceId;
    if (buffer == nullptr || bufferLength < id.size() + 1)
        return CR_BUFFER_SMALL;
    std::copy(id.begin(), id.end(), buffer);
    buffer[id.size()] = L'\0';
    return CR_SUCCESS;
}

// Only present nodes are found, and an ID is matched without regard to case, as the system
// does.
CONFIGRET FakeOs::CM_Locate_DevNodeW(PDEVINST device, DEVINSTID_W deviceId, ULONG flags) {
    if (Faulted("CM_Locate_DevNodeW", deviceId != nullptr ? deviceId : L""))
        return CR_FAILURE;
    if (device == nullptr || flags != CM_LOCATE_DEVNODE_NORMAL)
        return CR_FAILURE;
    *device = 0;
    // The real system answers an empty ID with the root of the tree: never what a caller of
    // ours may mean, so it fails here.
    if (deviceId == nullptr || *deviceId == L'\0')
        return CR_FAILURE;
    for (const auto& [id, node] : devNodes) {
        if (!node.instanceId.empty() && SameTextIgnoringCase(node.instanceId, deviceId)) {
            *device = id;
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}
