// What a WM_DEVICECHANGE says about drive letters. The system tells every top-level window when
// a volume arrives or goes; everything else it reports that way (other kinds of device, requests
// to remove, a changed device tree) is none of the drive list's business.
#pragma once

#include "platform/Win32Types.h"

enum class TVolumeEvent { Arrived, Removed };

struct TVolumeChange {
    TVolumeEvent event = TVolumeEvent::Arrived;
    DWORD unitMask = 0; // bit 0 is A:, bit 25 is Z:
};

// True when the message's parameters report a volume's arrival or removal with a complete volume
// structure that names at least one drive letter; `change` then says which. Anything else (no
// structure, one shorter than its fields, another kind of device, another event) gives false and
// leaves `change` alone. Nothing past the size the structure gives for itself is read.
bool ReadVolumeChange(WPARAM event, LPARAM data, TVolumeChange& change);
