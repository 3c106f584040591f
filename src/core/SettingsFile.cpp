#include "core/SettingsFile.h"

#include "core/DriveNames.h"
#include "core/UserError.h"

namespace {

constexpr const wchar_t* kSettingsFolder = L"YKST";
constexpr const wchar_t* kSettingsFile = L"settings.ini";

// Joins a folder and a name with one backslash; an empty folder gives the bare name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty())
        return name;
    return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// The system's error code inside an HRESULT (FormatMessageW has a text for it), or the
// HRESULT itself.
DWORD ErrorCodeOf(HRESULT result) {
    const auto value = static_cast<DWORD>(result);
    return (value & 0xFFFF0000u) == 0x80070000u ? value & 0xFFFFu : value;
}

bool IsDirectory(OsApi& os, const std::wstring& path) {
    const DWORD attributes = os.GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates a folder and every missing parent. Roots ("C:\", "\\server\share") are never
// created; whether a creation worked is for the file operations to find out.
void ForceDirectories(OsApi& os, std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    if (path.empty() || IsDirectory(os, path))
        return;
    const std::size_t cut = path.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 0) {
        const std::wstring parent = path.substr(0, cut);
        const bool isRoot = (parent.size() == 2 && parent[1] == L':') ||
                            (parent.rfind(L"\\\\", 0) == 0 &&
                             parent.find(L'\\', parent.find(L'\\', 2) + 1) == std::wstring::npos);
        if (!isRoot)
            ForceDirectories(os, parent);
    }
    os.CreateDirectoryW(path.c_str(), nullptr);
}

} // namespace

std::wstring SettingsFileName(OsApi& os) {
    wchar_t base[MAX_PATH + 1] = {};
    const HRESULT result =
        os.SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base);
    base[MAX_PATH] = L'\0';
    // Without the roaming folder the settings have no place: a path relative to the current
    // folder would put them wherever the program happened to be started.
    if (FAILED(result) || base[0] == L'\0') {
        throw EUiError(FormatWinApiError(
            os, L"Cannot find the roaming application-data folder for the settings file",
            FAILED(result) ? ErrorCodeOf(result) : ERROR_PATH_NOT_FOUND));
    }
    std::wstring folder = JoinPath(base, kSettingsFolder);
    ForceDirectories(os, folder);
    return JoinPath(folder, kSettingsFile);
}
