// Volumes by their GUID paths: the mount manager's list of every volume, a volume's mount points,
// giving it a drive letter, and the offline state with its two control codes.
#include "sim/FakeOs.h"

#include <algorithm>

namespace {

// \\?\Volume{...} as a volume is opened (no final backslash) or named (with it): the named form.
std::wstring NamedForm(const std::wstring& path) {
    return !path.empty() && path.back() == L'\\' ? path : path + L'\\';
}

// The next GUID path of a search into the caller's buffer, as FindFirstVolumeW and
// FindNextVolumeW give it. False with the last error set when it does not fit.
bool CopyVolumeName(FakeOs& os, const std::wstring& name, LPWSTR buffer, DWORD length) {
    if (buffer == nullptr || length < name.size() + 1) {
        os.lastError = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = L'\0';
    return true;
}

} // namespace

SimDrive& FakeOs::AddLetterlessVolume(const std::wstring& guidPath, bool offline) {
    SimDrive& volume = letterlessVolumes[guidPath];
    volume.volumeGuidPath = guidPath;
    volume.offline = offline;
    return volume;
}

std::wstring FakeOs::TakeLetterAway(wchar_t letter, bool offline) {
    const std::wstring guidPath = VolumeGuidPathOf(letter);
    SimDrive volume = drives.at(letter);
    volume.volumeGuidPath = guidPath;
    volume.offline = offline;
    drives.erase(letter);
    letterlessVolumes[guidPath] = volume;
    return guidPath;
}

SimDrive* FakeOs::VolumeForGuidPath(const std::wstring& guidPath, wchar_t* letter) {
    const std::wstring named = NamedForm(guidPath);
    for (auto& [driveLetter, drive] : drives) {
        if (SameTextIgnoringCase(VolumeGuidPathOf(driveLetter), named)) {
            if (letter != nullptr)
                *letter = driveLetter;
            return &drive;
        }
    }
    for (auto& [path, volume] : letterlessVolumes) {
        if (SameTextIgnoringCase(path, named)) {
            if (letter != nullptr)
                *letter = 0;
            return &volume;
        }
    }
    return nullptr;
}

HANDLE FakeOs::FindFirstVolumeW(LPWSTR volumeName, DWORD bufferLength) {
    if (Faulted("FindFirstVolumeW"))
        return INVALID_HANDLE_VALUE;
    std::vector<std::wstring> names;
    for (const auto& [letter, drive] : drives)
        names.push_back(VolumeGuidPathOf(letter));
    for (const auto& [path, volume] : letterlessVolumes)
        names.push_back(path);
    // A machine always has its system volume.
    if (names.empty()) {
        lastError = ERROR_NO_MORE_FILES;
        return INVALID_HANDLE_VALUE;
    }
    if (!CopyVolumeName(*this, names.front(), volumeName, bufferLength))
        return INVALID_HANDLE_VALUE;
    names.erase(names.begin());
    SimHandle search;
    search.kind = "volume-search";
    HANDLE handle = NewHandle(search);
    volumeSearches[reinterpret_cast<std::uintptr_t>(handle)] = names;
    return handle;
}

BOOL FakeOs::FindNextVolumeW(HANDLE findVolume, LPWSTR volumeName, DWORD bufferLength) {
    if (Faulted("FindNextVolumeW"))
        return FALSE;
    auto it = volumeSearches.find(reinterpret_cast<std::uintptr_t>(findVolume));
    if (it == volumeSearches.end() || FindHandle(findVolume) == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    if (it->second.empty())
        return Fail(ERROR_NO_MORE_FILES);
    if (!CopyVolumeName(*this, it->second.front(), volumeName, bufferLength))
        return FALSE;
    it->second.erase(it->second.begin());
    return TRUE;
}

BOOL FakeOs::FindVolumeClose(HANDLE findVolume) {
    Log("FindVolumeClose");
    const auto key = reinterpret_cast<std::uintptr_t>(findVolume);
    auto it = handles.find(key);
    if (it == handles.end() || it->second.kind != "volume-search")
        return Fail(ERROR_INVALID_HANDLE);
    handles.erase(it);
    volumeSearches.erase(key);
    return TRUE;
}

BOOL FakeOs::GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWSTR volumePathNames,
                                              DWORD bufferLength, PDWORD returnLength) {
    const std::wstring name = volumeName != nullptr ? volumeName : L"";
    if (Faulted("GetVolumePathNamesForVolumeNameW", name))
        return FALSE;
    wchar_t letter = 0;
    if (VolumeForGuidPath(name, &letter) == nullptr || name.empty() || name.back() != L'\\')
        return Fail(ERROR_FILE_NOT_FOUND);
    // A list of texts, each ended by a zero, and one more zero after the last.
    std::wstring list;
    if (letter != 0)
        list = std::wstring(1, letter) + L":\\" + L'\0';
    list += L'\0';
    if (returnLength != nullptr)
        *returnLength = static_cast<DWORD>(list.size());
    if (volumePathNames == nullptr || bufferLength < list.size())
        return Fail(ERROR_MORE_DATA);
    std::copy(list.begin(), list.end(), volumePathNames);
    return TRUE;
}

BOOL FakeOs::SetVolumeMountPointW(LPCWSTR volumeMountPoint, LPCWSTR volumeName) {
    const std::wstring point = volumeMountPoint != nullptr ? volumeMountPoint : L"";
    const std::wstring name = volumeName != nullptr ? volumeName : L"";
    if (Faulted("SetVolumeMountPointW", point + L" " + name))
        return FALSE;
    // The mount manager takes changes from administrators only.
    if (!elevated)
        return Fail(ERROR_ACCESS_DENIED);
    if (point.size() != 3 || point[1] != L':' || point[2] != L'\\' || point[0] < L'A' ||
        point[0] > L'Z' || name.empty() || name.back() != L'\\')
        return Fail(ERROR_INVALID_PARAMETER);
    if (drives.count(point[0]) != 0)
        return Fail(ERROR_DIR_NOT_EMPTY);
    wchar_t letter = 0;
    SimDrive* volume = VolumeForGuidPath(name, &letter);
    if (volume == nullptr)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (volume->mountError != 0)
        return Fail(volume->mountError);
    // One letter per volume in this simulation.
    if (letter != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    SimDrive moved = *volume;
    letterlessVolumes.erase(moved.volumeGuidPath);
    drives[point[0]] = moved;
    return TRUE;
}

HANDLE FakeOs::OpenVolumeGuidPath(const std::wstring& path, DWORD access) {
    // Opened without the final backslash: with it, the path would name the root folder.
    if (path.back() == L'\\' || VolumeForGuidPath(path) == nullptr) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if ((access & GENERIC_WRITE) != 0 && !elevated) {
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    SimHandle handle;
    handle.kind = "volume-guid";
    handle.path = NamedForm(path);
    handle.access = access;
    return NewHandle(handle);
}

BOOL FakeOs::VolumeGuidControl(SimHandle& handle, DWORD ioControlCode) {
    SimDrive* volume = VolumeForGuidPath(handle.path);
    if (volume == nullptr)
        return Fail(ERROR_NOT_READY); // the volume went away under the open handle
    switch (ioControlCode) {
    case IOCTL_VOLUME_IS_OFFLINE:
        // Success says offline; an online volume fails the request.
        return volume->offline ? TRUE : Fail(ERROR_GEN_FAILURE);
    case IOCTL_VOLUME_ONLINE:
        if (volume->onlineError != 0)
            return Fail(volume->onlineError);
        volume->offline = false;
        return TRUE;
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}
