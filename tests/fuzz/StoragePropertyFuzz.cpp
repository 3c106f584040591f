// The reader of the storage property reply (the bus a disk hangs on) on any bytes, and the
// drive discovery that rests on it: a fixed disk is listed only when a whole descriptor says
// it is on USB; a short reply is not trusted.
#include "FuzzSupport.h"
#include "core/DriveHelper.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply = fuzz::Bytes(data, size);
    FakeOs os;
    os.AddDrive(L'E', DRIVE_FIXED);
    os.rawControlReplies[IOCTL_STORAGE_QUERY_PROPERTY] = reply;

    DWORD busType = 99;
    const bool ok = GetDriveBusType(os, L"E:", busType);
    DWORD expected = 0;
    const bool whole = reply.size() >= sizeof(STORAGE_DEVICE_DESCRIPTOR) && reply.size() <= 1024;
    if (whole)
        std::memcpy(&expected, reply.data() + offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType),
                    sizeof(expected));
    fuzz::Require(ok == whole, "a reply was trusted or refused against its length");
    fuzz::Require(busType == expected, "the bus type is not the reply's");

    DriveList drives;
    GetRemovableDrives(os, drives);
    const bool listed = drives.size() == 1 && drives[0] == L"E:";
    fuzz::Require(drives.size() <= 1, "a drive listed that is not there");
    fuzz::Require(listed == (whole && expected == kBusTypeUsb),
                  "a fixed disk listed against its bus");
    fuzz::RequireClean(os);
    return 0;
}
