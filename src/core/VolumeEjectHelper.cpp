#include "core/VolumeEjectHelper.h"

#include "core/SystemBlockersHelper.h"
#include "platform/Handles.h"

namespace {

constexpr int kLockAttempts = 5;
constexpr DWORD kLockRetryPauseMs = 500;

// One control request without input or output; on failure the text names the request.
bool VolumeControl(OsApi& os, HANDLE volume, DWORD code, const wchar_t* prefix,
                   std::wstring& errorText) {
    errorText.clear();
    DWORD returned = 0;
    if (os.DeviceIoControl(volume, code, nullptr, 0, nullptr, 0, &returned, nullptr))
        return true;
    errorText = FormatWinApiError(os, prefix, os.GetLastError());
    return false;
}

} // namespace

void ReportEjectProgress(const std::wstring& message, int percent,
                         const TEjectProgressEvent& callback) {
    if (callback)
        callback(message, percent);
}

HANDLE OpenVolumeForEject(OsApi& os, const std::wstring& drive, std::wstring& errorText) {
    // Locking and dismounting need a handle that may write.
    return OpenVolumeHandle(os, drive, GENERIC_READ | GENERIC_WRITE, errorText);
}

bool FlushVolumeBuffers(OsApi& os, HANDLE volume, std::wstring& errorText) {
    errorText.clear();
    if (os.FlushFileBuffers(volume))
        return true;
    errorText = FormatWinApiError(os, L"FlushFileBuffers failed", os.GetLastError());
    return false;
}

bool LockVolume(OsApi& os, HANDLE volume, std::wstring& errorText) {
    return VolumeControl(os, volume, FSCTL_LOCK_VOLUME, L"FSCTL_LOCK_VOLUME failed", errorText);
}

bool DismountVolume(OsApi& os, HANDLE volume, std::wstring& errorText) {
    return VolumeControl(os, volume, FSCTL_DISMOUNT_VOLUME, L"FSCTL_DISMOUNT_VOLUME failed",
                         errorText);
}

bool EjectVolumeMedia(OsApi& os, HANDLE volume, std::wstring& errorText) {
    return VolumeControl(os, volume, IOCTL_STORAGE_EJECT_MEDIA, L"IOCTL_STORAGE_EJECT_MEDIA failed",
                         errorText);
}

bool LockVolumeWithRetries(OsApi& os, HANDLE volume, std::wstring& errorText,
                           const TEjectProgressEvent& callback) {
    errorText.clear();
    std::wstring lastFailure;
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        ReportEjectProgress(L"Lock attempt " + std::to_wstring(attempt) + L" of " +
                                std::to_wstring(kLockAttempts) + L"...",
                            20 + 8 * attempt, callback);
        const bool lastAttempt = attempt == kLockAttempts;
        // Whatever is still buffered would make the lock wait or fail: flush right before it.
        if (!FlushVolumeBuffers(os, volume, lastFailure)) {
            if (!lastAttempt)
                os.Sleep(kLockRetryPauseMs);
            continue;
        }
        if (LockVolume(os, volume, lastFailure))
            return true;
        // Give whoever holds the volume a moment to let go.
        if (!lastAttempt)
            os.Sleep(kLockRetryPauseMs);
    }
    errorText = lastFailure;
    return false;
}

bool FlushVolumeByDrive(OsApi& os, const std::wstring& drive, std::wstring& errorText) {
    errorText.clear();
    UniqueHandle volume(os, OpenVolumeForEject(os, drive, errorText));
    if (!volume)
        return false;
    return FlushVolumeBuffers(os, volume.Get(), errorText);
}

bool EjectVolume(OsApi& os, const std::wstring& drive, bool force, std::wstring& errorText,
                 const TEjectProgressEvent& callback) {
    errorText.clear();
    ReportEjectProgress(L"Opening the volume handle...", 10, callback);
    // Declared before any later report, so the handle closes after the last one on every path.
    UniqueHandle volume(os, OpenVolumeForEject(os, drive, errorText));
    if (!volume)
        return false;

    ReportEjectProgress(L"Flushing file buffers...", 18, callback);
    if (!FlushVolumeBuffers(os, volume.Get(), errorText))
        return false;

    std::wstring lockError;
    if (LockVolumeWithRetries(os, volume.Get(), lockError, callback)) {
        ReportEjectProgress(L"The volume is now locked.", 60, callback);
    } else if (force) {
        ReportEjectProgress(L"Lock retries failed. Continuing because force mode is enabled...", 60,
                            callback);
    } else {
        errorText = lockError;
        return false;
    }

    ReportEjectProgress(L"Dismounting the volume...", 75, callback);
    if (!DismountVolume(os, volume.Get(), errorText))
        return false;

    ReportEjectProgress(L"Requesting media eject...", 90, callback);
    if (!EjectVolumeMedia(os, volume.Get(), errorText))
        return false;

    NotifyShellDriveRemoved(os, drive);
    ReportEjectProgress(L"The volume was ejected successfully.", 100, callback);
    return true;
}
