// What stands between a drive and its removal, and the harder ways past it. Stateless except
// where noted: every call asks the system afresh and releases what it opened before it returns.
#pragma once

#include "core/DriveNames.h"

#include <string>
#include <vector>

// ---- volume and disk probes

// Disk numbers as the storage stack reports them, in reply order, duplicates included.
using DiskNumberList = std::vector<DWORD>;

// Opens the drive's volume device with the given access; INVALID_HANDLE_VALUE on failure. The
// caller owns the handle.
HANDLE OpenVolumeHandle(OsApi& os, const std::wstring& drive, DWORD desiredAccess,
                        std::wstring& errorText);

// True when the dirty flag could be read; `dirty` is bit 0 of the file system's flags.
bool IsVolumeDirty(OsApi& os, const std::wstring& drive, bool& dirty, std::wstring& errorText);

// The disks under an open volume handle (or a volume interface's handle), in reply order.
bool GetVolumeDiskNumbers(OsApi& os, HANDLE volume, DiskNumberList& disks, std::wstring& errorText);
bool GetDevicePathDiskNumbers(OsApi& os, const std::wstring& devicePath, DiskNumberList& disks,
                              std::wstring& errorText);

// The disks under the drive's volume, asked without any access right.
bool GetDriveDiskNumbers(OsApi& os, const std::wstring& drive, DiskNumberList& disks,
                         std::wstring& errorText);

// The disk of the drive's first extent.
bool ResolveVolumeDiskNumber(OsApi& os, const std::wstring& drive, DWORD& diskNumber,
                             std::wstring& errorText);

// The number of the disk behind an open device handle or a device path.
bool GetStorageDeviceNumber(OsApi& os, HANDLE device, DWORD& diskNumber, std::wstring& errorText);
bool GetDevicePathDeviceNumber(OsApi& os, const std::wstring& devicePath, DWORD& diskNumber,
                               std::wstring& errorText);

// True when some number occurs in both lists.
bool DiskNumbersOverlap(const DiskNumberList& first, const DiskNumberList& second);

// ---- Plug and Play eject

// The words for a veto type; "Unknown" for 0 and any value the table does not know.
std::wstring PnpVetoTypeText(DWORD vetoType);

// A device's registry property as trimmed text; empty when it cannot be read.
std::wstring GetDeviceRegistryText(OsApi& os, HDEVINFO set, SP_DEVINFO_DATA& device,
                                   DWORD property);

// Asks Plug and Play to eject the node, then its parents, nearest first, at most seven nodes in
// all. On failure the text tells why the last node tried refused.
bool RequestDeviceEjectUpTree(OsApi& os, DEVINST device, const std::wstring& displayName,
                              std::wstring& errorText);

// Ejects the device of a volume that shares a disk with the drive.
bool PnpEjectVolumeDevice(OsApi& os, const std::wstring& drive, std::wstring& errorText);

// Ejects the disk with the given number, or one of its parents.
bool PnpEjectDiskDevice(OsApi& os, DWORD diskNumber, std::wstring& errorText);
