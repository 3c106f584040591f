// The process's own token on the simulated machine: the one thing it tells is whether the
// process runs elevated. The token is an ordinary simulated handle, so a test that leaves it open
// fails its leak check.
#include "sim/FakeOs.h"

#include <cstring>

namespace {

// What the real call returns: a pseudo handle that stands for the calling process and needs no
// closing.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

} // namespace

HANDLE FakeOs::GetCurrentProcess() {
    Log("GetCurrentProcess");
    return kCurrentProcess;
}

BOOL FakeOs::OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
    if (token != nullptr)
        *token = nullptr;
    if (Faulted("OpenProcessToken"))
        return FALSE;
    if (process != kCurrentProcess || token == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    *token = NewHandle({"token", L"", desiredAccess, 0});
    ++tokenOpens;
    return TRUE;
}

BOOL FakeOs::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass,
                                 LPVOID information, DWORD length, LPDWORD returnLength) {
    if (Faulted("GetTokenInformation", std::to_wstring(static_cast<int>(infoClass))))
        return FALSE;
    const SimHandle* handle = FindHandle(token);
    if (handle == nullptr || handle->kind != "token")
        return Fail(ERROR_INVALID_HANDLE);
    if ((handle->access & TOKEN_QUERY) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    if (infoClass != TokenElevation)
        return NotSimulated("GetTokenInformation");
    if (returnLength != nullptr)
        *returnLength = sizeof(TOKEN_ELEVATION);
    if (information == nullptr || length < sizeof(TOKEN_ELEVATION))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    TOKEN_ELEVATION answer;
    answer.TokenIsElevated = elevated ? 1 : 0;
    std::memcpy(information, &answer, sizeof(answer));
    return TRUE;
}
