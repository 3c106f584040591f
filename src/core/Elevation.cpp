#include "core/Elevation.h"

#include "core/DriveNames.h"
#include "platform/Handles.h"

#include <vector>

namespace {

// Long paths included: the program may live deep in a folder tree.
constexpr DWORD kModulePathChars = 32768;

} // namespace

std::wstring FormatLastError(OsApi& os, const std::wstring& prefix, DWORD* failureCode) {
    const DWORD code = os.GetLastError();
    SetFailureCode(failureCode, code);
    return FormatWinApiError(os, prefix, code);
}

bool IsMissingRightsCode(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_ELEVATION_REQUIRED;
}

bool IsProcessElevated(OsApi& os) {
    HANDLE rawToken = nullptr;
    if (!os.OpenProcessToken(os.GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return false;
    UniqueHandle token(os, rawToken);
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    if (!os.GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation),
                                &returned))
        return false;
    return elevation.TokenIsElevated != 0;
}

bool StartElevatedInstance(OsApi& os, HWND owner, const std::wstring& parameters,
                           std::wstring& errorText, DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    std::vector<wchar_t> path(kModulePathChars, L'\0');
    const DWORD length = os.GetModuleFileNameW(nullptr, path.data(), kModulePathChars);
    if (length == 0 || length >= kModulePathChars) {
        errorText = FormatLastError(os, L"GetModuleFileName failed", failureCode);
        return false;
    }

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // The caller closes its window right after; the start must be complete by then.
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = owner; // the consent prompt belongs to our window
    info.lpVerb = L"runas";
    info.lpFile = path.data();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!os.ShellExecuteExW(&info)) {
        errorText = FormatLastError(os, L"Starting Yankstick as administrator failed", failureCode);
        return false;
    }
    return true;
}

std::wstring ElevationStepsText(const std::vector<std::wstring>& stepsNeedingRights) {
    std::wstring steps;
    for (const std::wstring& step : stepsNeedingRights)
        steps += (steps.empty() ? L"" : L", ") + step;
    const wchar_t* lead = stepsNeedingRights.size() == 1
                              ? L"This step needed administrator rights: "
                              : L"These steps needed administrator rights: ";
    return std::wstring(L"\r\n\r\n") + lead + steps + L".";
}

std::wstring ElevationOfferText(const std::vector<std::wstring>& stepsNeedingRights) {
    return ElevationStepsText(stepsNeedingRights) + L"\r\n\r\n" + kElevationQuestion;
}

std::wstring ElevatedPromptAdviceText(const std::vector<std::wstring>& stepsNeedingRights) {
    return ElevationStepsText(stepsNeedingRights) +
           L"\r\n\r\nRun the command again from a command prompt started as administrator.";
}
