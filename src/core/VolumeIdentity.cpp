#include "core/VolumeIdentity.h"

#include "core/DriveNames.h"
#include "platform/Handles.h"

#include <array>

namespace {

// The mount manager's name of a volume is 49 characters; more room costs nothing.
constexpr DWORD kVolumeNameChars = 64;

// A letter that lost its medium must answer "not ready", not raise the "insert a disk" box.
constexpr UINT kQuietVolumeReadMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// ASCII alone: a GUID is hex digits and dashes, and the C runtime's wide-character class
// functions would be imports of their own.
bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The serial (and the label, when asked for), or the error code of the read that could not give
// them.
bool ReadSerial(OsApi& os, const std::wstring& drive, DWORD& serial, DWORD& errorCode,
                std::wstring* label = nullptr) {
    const std::wstring root = DriveRootPath(drive);
    ErrorModeScope quiet(os, kQuietVolumeReadMode);
    DWORD maximumComponentLength = 0;
    DWORD fileSystemFlags = 0;
    // A label has at most 32 characters.
    std::array<WCHAR, MAX_PATH + 1> name{};
    if (os.GetVolumeInformationW(root.c_str(), label != nullptr ? name.data() : nullptr,
                                 label != nullptr ? MAX_PATH + 1 : 0, &serial,
                                 &maximumComponentLength, &fileSystemFlags, nullptr, 0)) {
        name.back() = L'\0';
        if (label != nullptr)
            *label = name.data();
        return true;
    }
    errorCode = os.GetLastError();
    return false;
}

} // namespace

bool MeansVolumeGone(DWORD code) {
    switch (code) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_UNRECOGNIZED_VOLUME:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

bool IsVolumeGuidPath(const std::wstring& text) {
    static const std::wstring prefix = L"\\\\?\\Volume{";
    constexpr std::size_t kGuidChars = 36;
    if (text.size() != prefix.size() + kGuidChars + 2 ||
        text.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (text.compare(text.size() - 2, 2, L"}\\") != 0)
        return false;
    for (std::size_t i = 0; i < kGuidChars; ++i) {
        const wchar_t c = text[prefix.size() + i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != L'-' : !IsHexDigit(c))
            return false;
    }
    return true;
}

bool SameVolumeGuidPath(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

std::wstring ReadVolumeGuidPath(OsApi& os, const std::wstring& drive) {
    const std::wstring name = NormalizeDriveLetter(drive);
    if (!IsDriveName(name))
        return L"";
    std::array<WCHAR, kVolumeNameChars> buffer{};
    ErrorModeScope quiet(os, kQuietVolumeReadMode);
    if (!os.GetVolumeNameForVolumeMountPointW(DriveRootPath(name).c_str(), buffer.data(),
                                              kVolumeNameChars))
        return L"";
    buffer.back() = L'\0';
    const std::wstring path = buffer.data();
    // Anything else is no name a later check could compare with.
    return IsVolumeGuidPath(path) ? path : L"";
}

TVolumeIdentity ReadVolumeIdentity(OsApi& os, const std::wstring& drive) {
    TVolumeIdentity identity;
    const std::wstring name = NormalizeDriveLetter(drive);
    if (!IsDriveName(name))
        return identity;
    identity.volumeGuidPath = ReadVolumeGuidPath(os, name);
    DWORD errorCode = 0;
    identity.haveSerial = ReadSerial(os, name, identity.serial, errorCode, &identity.label);
    return identity;
}

TVolumeMatch MatchVolumeIdentity(OsApi& os, const std::wstring& drive,
                                 const TVolumeIdentity& recorded) {
    const std::wstring name = NormalizeDriveLetter(drive);
    if (!IsDriveName(name))
        return TVolumeMatch::Gone;
    const std::wstring guidPath = ReadVolumeGuidPath(os, name);
    DWORD serial = 0;
    DWORD errorCode = 0;
    const bool haveSerial = ReadSerial(os, name, serial, errorCode);
    // As the presence test decides: no file system behind the letter is nothing there, even
    // where the mount manager still names a volume (a card reader without its card).
    if (!haveSerial && MeansVolumeGone(errorCode))
        return TVolumeMatch::Gone;
    if (!recorded.volumeGuidPath.empty() && !guidPath.empty() &&
        !SameVolumeGuidPath(recorded.volumeGuidPath, guidPath))
        return TVolumeMatch::Other;
    if (recorded.haveSerial && haveSerial && recorded.serial != serial)
        return TVolumeMatch::Other;
    return TVolumeMatch::Same;
}

std::wstring AnotherVolumeText(const std::wstring& drive) {
    return drive + L" now holds another volume; it was left alone.";
}
