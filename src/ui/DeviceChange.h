// What a WM_DEVICECHANGE says about drive letters. The system tells every top-level window when
// a volume arrives or goes, and when the device tree has changed; everything else it reports that
// way (other kinds of device, requests to remove) is none of the drive list's business.
#pragma once

#include "platform/Win32Types.h"

// DevicesChanged: a device came or went, with or without a drive letter (the only sign of a
// stick whose volume comes back offline or without a mount point).
enum class TVolumeEvent { Arrived, Removed, DevicesChanged };

struct TVolumeChange {
    TVolumeEvent event = TVolumeEvent::Arrived;
    DWORD unitMask = 0; // bit 0 is A:, bit 25 is Z:
};

// True when the message's parameters report a volume's arrival or removal with a complete volume
// structure that names at least one drive letter, or a change of the device tree (which comes
// without a structure; its mask is 0); `change` then says which. Anything else (no structure,
// one shorter than its fields, another kind of device, another event) gives false and leaves
// `change` alone. Nothing past the size the structure gives for itself is read.
bool ReadVolumeChange(WPARAM event, LPARAM data, TVolumeChange& change);
