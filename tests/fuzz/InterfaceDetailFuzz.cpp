// The reader of the device-interface detail (the path of a volume or disk interface) on any
// sizing answer and any path bytes: the path is read up to its terminating zero and never past
// the block, and only the path of the stick's own interface (in any letter case, as the system
// compares paths) leads to an eject.
#include "FuzzSupport.h"
#include "core/SystemBlockersHelper.h"

#include <cstring>

namespace {

// The path bytes as the reader should take them: whole characters, up to the first zero.
std::wstring PathText(const std::string& bytes) {
    std::wstring text;
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(WCHAR)) {
        WCHAR c = 0;
        std::memcpy(&c, bytes.data() + at, std::min(sizeof(WCHAR), bytes.size() - at));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(DWORD))
        return 0;
    FakeOs::SimRawInterfaceDetail detail;
    std::memcpy(&detail.required, data, sizeof(DWORD));
    detail.path = fuzz::Bytes(data + sizeof(DWORD), size - sizeof(DWORD));
    constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const bool fits = detail.required >= pathOffset + detail.path.size() &&
                      detail.required <= pathOffset + 32768 * sizeof(WCHAR); // any path's
    const std::wstring path = PathText(detail.path);

    FakeOs os;
    const SimUsbStick stick = os.AddUsbStick(L'E', 1);
    os.rawInterfaceDetail = detail;
    std::wstring errorText;
    const bool volumeEjected = PnpEjectVolumeDevice(os, L"E:", errorText);
    fuzz::Require(volumeEjected || !errorText.empty(), "a failed eject without its text");
    fuzz::Require(volumeEjected == (fits && SameTextIgnoringCase(path, stick.volumePath)),
                  "the volume eject did not follow the interface path");
    DiskDevice disk;
    const bool diskResolved = ResolveDiskDevice(os, 1, disk, errorText);
    fuzz::Require(diskResolved == (fits && SameTextIgnoringCase(path, stick.diskPath)),
                  "the disk lookup did not follow the interface path");
    fuzz::Require(!diskResolved ||
                      PnpEjectDiskDevice(os, disk, errorText) == DiskEjectResult::Ejected,
                  "the disk found was not ejected");
    fuzz::RequireClean(os);
    return 0;
}
