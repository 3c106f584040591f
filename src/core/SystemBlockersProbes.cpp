// Volume and disk probes: the dirty bit, the disks under a volume, the number of a disk. They
// only ask; nothing here changes a volume or a disk.
#include "core/SystemBlockersHelper.h"

#include "core/Elevation.h"
#include "platform/Handles.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t kExtentsReplyBytes = 4096;

// Every probe opens its path the same way: shared, existing only, no flags.
HANDLE OpenShared(OsApi& os, const std::wstring& path, DWORD access) {
    return os.CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
}

// A device interface path opened for a query: asking needs no access rights at all.
UniqueHandle OpenDevicePathForQuery(OsApi& os, const std::wstring& devicePath,
                                    const wchar_t* failurePrefix, std::wstring& errorText) {
    UniqueHandle device(os, OpenShared(os, devicePath, 0));
    if (!device)
        errorText = FormatWinApiError(os, failurePrefix, os.GetLastError());
    return device;
}

} // namespace

HANDLE OpenVolumeHandle(OsApi& os, const std::wstring& drive, DWORD desiredAccess,
                        std::wstring& errorText, DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    const HANDLE volume = OpenShared(os, VolumeDevicePath(drive), desiredAccess);
    if (volume == INVALID_HANDLE_VALUE)
        errorText = FormatLastError(os, L"Opening the volume handle failed", failureCode);
    return volume;
}

bool IsVolumeDirty(OsApi& os, const std::wstring& drive, bool& dirty, std::wstring& errorText) {
    dirty = false;
    errorText.clear();
    UniqueHandle volume(os, OpenVolumeHandle(os, drive, GENERIC_READ, errorText));
    if (!volume)
        return false;
    DWORD flags = 0;
    DWORD returned = 0;
    if (!os.DeviceIoControl(volume.Get(), FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &flags, sizeof(flags),
                            &returned, nullptr)) {
        errorText = FormatWinApiError(os, L"FSCTL_IS_VOLUME_DIRTY failed", os.GetLastError());
        return false;
    }
    // Other bits say other things (for example that a check is scheduled): not dirty.
    dirty = (flags & VOLUME_IS_DIRTY) != 0;
    return true;
}

bool GetVolumeDiskNumbers(OsApi& os, HANDLE volume, DiskNumberList& disks,
                          std::wstring& errorText) {
    disks.clear();
    errorText.clear();
    const wchar_t* const prefix = L"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS failed";
    alignas(VOLUME_DISK_EXTENTS) std::array<BYTE, kExtentsReplyBytes> reply{};
    DWORD returned = 0;
    if (!os.DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, reply.data(),
                            static_cast<DWORD>(reply.size()), &returned, nullptr)) {
        errorText = FormatWinApiError(os, prefix, os.GetLastError());
        return false;
    }
    // The reply is read field by field at the platform's own offsets: the count, then the
    // extents from the padded offset on.
    DWORD count = 0;
    std::memcpy(&count, reply.data() + offsetof(VOLUME_DISK_EXTENTS, NumberOfDiskExtents),
                sizeof(count));
    constexpr std::size_t first = offsetof(VOLUME_DISK_EXTENTS, Extents);
    constexpr std::size_t capacity = (kExtentsReplyBytes - first) / sizeof(DISK_EXTENT);
    // A count the buffer cannot carry, or more extents than the reply holds: reading on would
    // take bytes nobody wrote (a zero there is disk 0, the system disk). Treated like the
    // system's own answer for extents that do not fit.
    const std::size_t held = returned < first ? 0 : (returned - first) / sizeof(DISK_EXTENT);
    if (returned < sizeof(count) || count > capacity || count > held) {
        errorText = FormatWinApiError(os, prefix, ERROR_MORE_DATA);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        DISK_EXTENT extent;
        std::memcpy(&extent, reply.data() + first + i * sizeof(DISK_EXTENT), sizeof(extent));
        disks.push_back(extent.DiskNumber);
    }
    return true;
}

bool GetDevicePathDiskNumbers(OsApi& os, const std::wstring& devicePath, DiskNumberList& disks,
                              std::wstring& errorText) {
    disks.clear();
    errorText.clear();
    const UniqueHandle device =
        OpenDevicePathForQuery(os, devicePath, L"Opening the device path failed", errorText);
    if (!device)
        return false;
    return GetVolumeDiskNumbers(os, device.Get(), disks, errorText);
}

bool GetDriveDiskNumbers(OsApi& os, const std::wstring& drive, DiskNumberList& disks,
                         std::wstring& errorText) {
    disks.clear();
    errorText.clear();
    UniqueHandle volume(os, OpenVolumeHandle(os, drive, 0, errorText));
    if (!volume)
        return false;
    return GetVolumeDiskNumbers(os, volume.Get(), disks, errorText);
}

bool ResolveVolumeDiskNumber(OsApi& os, const std::wstring& drive, DWORD& diskNumber,
                             std::wstring& errorText) {
    diskNumber = 0;
    errorText.clear();
    DiskNumberList disks;
    if (!GetDriveDiskNumbers(os, drive, disks, errorText))
        return false;
    if (disks.empty()) {
        errorText = L"No disk extent was reported for the selected drive.";
        return false;
    }
    // A volume over several disks is tied to the disk of its first extent.
    diskNumber = disks.front();
    return true;
}

bool GetStorageDeviceNumber(OsApi& os, HANDLE device, DWORD& diskNumber, std::wstring& errorText) {
    diskNumber = 0;
    errorText.clear();
    STORAGE_DEVICE_NUMBER number;
    std::memset(&number, 0, sizeof(number));
    DWORD returned = 0;
    if (!os.DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                            sizeof(number), &returned, nullptr)) {
        errorText =
            FormatWinApiError(os, L"IOCTL_STORAGE_GET_DEVICE_NUMBER failed", os.GetLastError());
        return false;
    }
    // A reply that stops before the number would leave it 0, the system disk's number.
    if (returned < offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber) + sizeof(number.DeviceNumber)) {
        errorText =
            FormatWinApiError(os, L"IOCTL_STORAGE_GET_DEVICE_NUMBER failed", ERROR_INVALID_DATA);
        return false;
    }
    diskNumber = number.DeviceNumber;
    return true;
}

bool GetDevicePathDeviceNumber(OsApi& os, const std::wstring& devicePath, DWORD& diskNumber,
                               std::wstring& errorText) {
    diskNumber = 0;
    errorText.clear();
    const UniqueHandle device =
        OpenDevicePathForQuery(os, devicePath, L"Opening the disk device path failed", errorText);
    if (!device)
        return false;
    return GetStorageDeviceNumber(os, device.Get(), diskNumber, errorText);
}

bool DiskNumbersOverlap(const DiskNumberList& first, const DiskNumberList& second) {
    for (const DWORD a : first) {
        for (const DWORD b : second) {
            if (a == b)
                return true;
        }
    }
    return false;
}
