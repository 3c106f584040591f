#include "ui/DeviceChange.h"

#include <cstring>

namespace {

// The volume structure's documented fields end here; the padding after them is not needed.
constexpr std::size_t kVolumeFieldsEnd = offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) + sizeof(WORD);
constexpr DWORD kDriveLetterBits = (1u << 26) - 1;

} // namespace

bool ReadVolumeChange(WPARAM event, LPARAM data, TVolumeChange& change) {
    if (event == DBT_DEVNODES_CHANGED) {
        change.event = TVolumeEvent::DevicesChanged;
        change.unitMask = 0;
        return true;
    }
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return false;
    if (data == 0)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // The size comes first and tells how much of the rest exists.
    DWORD size = 0;
    std::memcpy(&size, bytes, sizeof(size));
    if (size < sizeof(DEV_BROADCAST_HDR))
        return false;
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, bytes, sizeof(header));
    if (header.dbch_devicetype != DBT_DEVTYP_VOLUME || size < kVolumeFieldsEnd)
        return false;
    DEV_BROADCAST_VOLUME volume;
    std::memset(&volume, 0, sizeof(volume));
    std::memcpy(&volume, bytes, kVolumeFieldsEnd);
    if ((volume.dbcv_unitmask & kDriveLetterBits) == 0)
        return false;
    change.event = event == DBT_DEVICEARRIVAL ? TVolumeEvent::Arrived : TVolumeEvent::Removed;
    change.unitMask = volume.dbcv_unitmask & kDriveLetterBits;
    return true;
}
