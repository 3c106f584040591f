// The readers of the storage stack's "which disk" replies on any bytes: the disk extents of a
// volume and the device number of a disk. A disk number is taken only from bytes the reply
// holds; a reply too short for what it claims is a failure with its text, never disk 0.
#include "FuzzSupport.h"
#include "core/SystemBlockersHelper.h"
#include "platform/Handles.h"

#include <cstring>

namespace {

DWORD DwordAt(const std::string& bytes, std::size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void CheckExtents(const std::string& reply) {
    FakeOs os;
    os.AddDrive(L'E');
    os.rawControlReplies[IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS] = reply;
    DiskNumberList disks{99};
    std::wstring errorText;
    const bool ok = GetDriveDiskNumbers(os, L"E:", disks, errorText);
    fuzz::RequireClean(os);
    if (!ok) {
        fuzz::Require(disks.empty() && !errorText.empty(), "a failure without its text");
        return;
    }
    fuzz::Require(errorText.empty(), "a success with an error text");
    constexpr std::size_t first = offsetof(VOLUME_DISK_EXTENTS, Extents);
    fuzz::Require(reply.size() >= sizeof(DWORD), "extents read from a reply without a count");
    fuzz::Require(DwordAt(reply, offsetof(VOLUME_DISK_EXTENTS, NumberOfDiskExtents)) ==
                      disks.size(),
                  "the number of disks is not the reply's count");
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const std::size_t at = first + i * sizeof(DISK_EXTENT) + offsetof(DISK_EXTENT, DiskNumber);
        fuzz::Require(at + sizeof(DWORD) <= reply.size(), "a disk number read past the reply");
        fuzz::Require(disks[i] == DwordAt(reply, at), "a disk number not the reply's");
    }
}

void CheckDeviceNumber(const std::string& reply) {
    FakeOs os;
    os.AddDrive(L'E');
    os.rawControlReplies[IOCTL_STORAGE_GET_DEVICE_NUMBER] = reply;
    std::wstring errorText;
    UniqueHandle volume(os, OpenVolumeHandle(os, L"E:", 0, errorText));
    fuzz::Require(static_cast<bool>(volume), "the volume did not open");
    DWORD number = 99;
    const bool ok = GetStorageDeviceNumber(os, volume.Get(), number, errorText);
    volume.Close();
    fuzz::RequireClean(os);
    if (!ok) {
        fuzz::Require(!errorText.empty(), "a failure without its text");
        return;
    }
    constexpr std::size_t at = offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber);
    fuzz::Require(at + sizeof(DWORD) <= reply.size(), "a device number read past the reply");
    fuzz::Require(number == DwordAt(reply, at), "the device number is not the reply's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply = fuzz::Bytes(data, size);
    CheckExtents(reply);
    CheckDeviceNumber(reply);
    return 0;
}
