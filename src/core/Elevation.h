// Rights: whether this process runs elevated, which refusals of the system mean that rights were
// missing, and starting this program again with administrator rights.
//
// The operations that can fail for want of rights hand the code of their failure to a caller
// that asks for it, through an optional last parameter `DWORD* failureCode`: the system's error
// code of the call that failed (for a command that ran, its exit code), or 0 when the failure has
// no such code (a time-out, a drive name that is none, a volume lock that its holder keeps).
#pragma once

#include "platform/OsApi.h"

#include <string>
#include <vector>

// Hands a failure's code to a caller that asked for it.
inline void SetFailureCode(DWORD* failureCode, DWORD code) {
    if (failureCode != nullptr)
        *failureCode = code;
}

// FormatWinApiError of the prefix and the last error; the code also goes to `failureCode`.
std::wstring FormatLastError(OsApi& os, const std::wstring& prefix, DWORD* failureCode);

// True for the codes with which Windows refuses a call for want of rights: access denied (5) and
// elevation required (740).
bool IsMissingRightsCode(DWORD code);

// True when the process's token says it runs elevated; false when it does not, or when the
// token cannot be read.
bool IsProcessElevated(OsApi& os);

// Starts this program's own file again with the "runas" verb, so that Windows asks the user for
// consent (or an administrator's password), with `parameters` as its arguments. True once the new
// instance has started; a declined prompt fails with ERROR_CANCELLED (1223) as its code.
bool StartElevatedInstance(OsApi& os, HWND owner, const std::wstring& parameters,
                           std::wstring& errorText, DWORD* failureCode = nullptr);

// ---- the words for missing rights, after a failure message's last sentence

// The question that ends the offer.
inline constexpr const wchar_t* kElevationQuestion =
    L"Run Yankstick as administrator and try again?";

// The sentence that names the steps that needed administrator rights, after two line breaks.
std::wstring ElevationStepsText(const std::vector<std::wstring>& stepsNeedingRights);
// What a failure message adds after its last sentence when steps failed for want of rights:
// two line breaks, the steps, two line breaks, the question.
std::wstring ElevationOfferText(const std::vector<std::wstring>& stepsNeedingRights);
// The same for a console, which cannot start itself elevated: the steps, then the advice to run
// the command again from an elevated prompt. No question.
std::wstring ElevatedPromptAdviceText(const std::vector<std::wstring>& stepsNeedingRights);
