// The orderly removal of a volume through its own device: flush, lock (with retries), dismount,
// eject the media, tell the shell. Every step is reported through a progress callback, and
// every failure becomes false plus one error text; nothing here touches a window.
#pragma once

#include "core/DriveNames.h"

#include <functional>
#include <string>

// Progress of an eject: the message and the percentage. May be empty: then nothing is reported
// and the sequence runs the same.
using TEjectProgressEvent = std::function<void(const std::wstring& message, int percent)>;

void ReportEjectProgress(const std::wstring& message, int percent,
                         const TEjectProgressEvent& callback);

// Opens the drive's volume device for reading and writing; INVALID_HANDLE_VALUE on failure.
// The caller owns the handle.
HANDLE OpenVolumeForEject(OsApi& os, const std::wstring& drive, std::wstring& errorText);

// The single steps: one system call each on an open volume handle.
bool FlushVolumeBuffers(OsApi& os, HANDLE volume, std::wstring& errorText);
bool LockVolume(OsApi& os, HANDLE volume, std::wstring& errorText);
bool DismountVolume(OsApi& os, HANDLE volume, std::wstring& errorText);
bool EjectVolumeMedia(OsApi& os, HANDLE volume, std::wstring& errorText);

// Up to five flush-and-lock attempts, 500 ms apart; on failure the text is the message of the
// step that failed in the last attempt.
bool LockVolumeWithRetries(OsApi& os, HANDLE volume, std::wstring& errorText,
                           const TEjectProgressEvent& callback);

// Opens the volume, flushes it and closes it again. Reports no progress.
bool FlushVolumeByDrive(OsApi& os, const std::wstring& drive, std::wstring& errorText);

// The whole sequence. True only when the media eject succeeded. With `force` a lock that cannot
// be had does not stop it: the volume is dismounted unlocked.
bool EjectVolume(OsApi& os, const std::wstring& drive, bool force, std::wstring& errorText,
                 const TEjectProgressEvent& callback);
