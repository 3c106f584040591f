// Drives and volumes of the simulated machine.
#include "sim/FakeOs.h"

#include <algorithm>
#include <cstring>

namespace {

void CopyText(const std::wstring& text, LPWSTR buffer, DWORD size) {
    if (buffer == nullptr || size == 0)
        return;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = L'\0';
}

} // namespace

DWORD FakeOs::GetLogicalDrives() {
    Log("GetLogicalDrives");
    DWORD mask = 0;
    for (const auto& [letter, drive] : drives) {
        if (letter >= L'A' && letter <= L'Z')
            mask |= 1u << (letter - L'A');
    }
    return mask;
}

UINT FakeOs::GetDriveTypeW(LPCWSTR rootPathName) {
    Log("GetDriveTypeW", rootPathName);
    const SimDrive* drive = DriveForPath(rootPathName);
    return drive == nullptr ? DRIVE_NO_ROOT_DIR : drive->type;
}

BOOL FakeOs::GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer,
                                   DWORD volumeNameSize, LPDWORD volumeSerialNumber,
                                   LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                                   LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize) {
    if (Faulted("GetVolumeInformationW", rootPathName))
        return FALSE;
    const SimDrive* drive = DriveForPath(rootPathName);
    if (drive == nullptr)
        return Fail(ERROR_PATH_NOT_FOUND);
    if (!drive->ready)
        return Fail(ERROR_NOT_READY);
    CopyText(drive->label, volumeNameBuffer, volumeNameSize);
    CopyText(drive->fileSystem, fileSystemNameBuffer, fileSystemNameSize);
    if (volumeSerialNumber != nullptr)
        *volumeSerialNumber = 0x1234ABCD;
    if (maximumComponentLength != nullptr)
        *maximumComponentLength = 255;
    if (fileSystemFlags != nullptr)
        *fileSystemFlags = 0;
    return TRUE;
}

DWORD FakeOs::QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max) {
    if (Faulted("QueryDosDeviceW", deviceName ? deviceName : L""))
        return 0;
    wchar_t letter = 0;
    if (deviceName == nullptr || DriveForPath(deviceName, &letter) == nullptr) {
        lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    const std::wstring target = std::wstring(L"\\Device\\HarddiskVolume") +
                                std::to_wstring(letter - L'A' + 1);
    if (max < target.size() + 2) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::copy(target.begin(), target.end(), targetPath);
    targetPath[target.size()] = L'\0';
    targetPath[target.size() + 1] = L'\0';
    return static_cast<DWORD>(target.size() + 2);
}

HANDLE FakeOs::CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                           DWORD creationDisposition, DWORD, HANDLE) {
    const std::wstring path = fileName;
    if (Faulted("CreateFileW", path))
        return INVALID_HANDLE_VALUE;
    if (path.rfind(L"\\\\.\\", 0) == 0 && path.size() == 6 && path[5] == L':') {
        wchar_t letter = 0;
        SimDrive* drive = DriveForPath(path, &letter);
        if (drive == nullptr) {
            lastError = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        if (!drive->openable) {
            lastError = drive->openError;
            return INVALID_HANDLE_VALUE;
        }
        SimHandle handle;
        handle.kind = "volume";
        handle.path = path;
        handle.access = desiredAccess;
        handle.drive = letter;
        return NewHandle(handle);
    }
    // Device interface paths (\\?\...) belong to the Plug and Play concern; everything else is a
    // file of the simulated file system.
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return OpenDevicePath(path, desiredAccess);
    return OpenSimFile(path, desiredAccess, creationDisposition);
}

BOOL FakeOs::DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                             DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                             LPDWORD bytesReturned, LPOVERLAPPED) {
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    if (Faulted("DeviceIoControl", std::to_wstring(ioControlCode)))
        return FALSE;
    SimHandle* handle = FindHandle(device);
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    SimDrive* drive = handle->kind == "volume" ? DriveForPath(handle->path) : nullptr;

    switch (ioControlCode) {
    case IOCTL_STORAGE_QUERY_PROPERTY: {
        if (drive == nullptr)
            return Fail(ERROR_INVALID_FUNCTION);
        if (inBuffer == nullptr || inBufferSize < sizeof(STORAGE_PROPERTY_QUERY))
            return Fail(ERROR_INVALID_PARAMETER);
        STORAGE_DEVICE_DESCRIPTOR descriptor;
        std::memset(&descriptor, 0, sizeof(descriptor));
        descriptor.Version = sizeof(descriptor);
        descriptor.Size = sizeof(descriptor);
        descriptor.BusType = static_cast<STORAGE_BUS_TYPE>(drive->busType);
        const DWORD n = std::min<DWORD>(drive->propertyReplyBytes, outBufferSize);
        std::memcpy(outBuffer, &descriptor, std::min<DWORD>(n, sizeof(descriptor)));
        if (bytesReturned != nullptr)
            *bytesReturned = n;
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL FakeOs::FlushFileBuffers(HANDLE) { return NotSimulated("FlushFileBuffers"); }
