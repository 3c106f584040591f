// The Windows Search indexer: stopped before the harder eject means, started again afterwards,
// but only when we were the ones who stopped it.
#include "core/SystemBlockersHelper.h"

#include "core/Elevation.h"
#include "platform/Handles.h"

#include <cstring>
#include <optional>

std::atomic<bool> WindowsSearchStoppedByUs{false};

namespace {

constexpr wchar_t kSearchServiceName[] = L"WSearch";
constexpr DWORD kPollIntervalMs = 250;
constexpr DWORD kStopPendingLimitMs = 15000;
constexpr DWORD kStopRequestLimitMs = 20000;
constexpr DWORD kStartRequestLimitMs = 20000;
constexpr DWORD kStatusBytes = 36;
static_assert(sizeof(SERVICE_STATUS_PROCESS) == kStatusBytes);

// WSearch and the manager it was opened through; the service handle closes first.
struct SearchServiceHandles {
    std::optional<UniqueServiceHandle> manager;
    std::optional<UniqueServiceHandle> service;

    SC_HANDLE Service() const { return service->Get(); }
};

// Opens WSearch with `access`; on failure the error text names the call that failed.
bool OpenSearchService(OsApi& os, DWORD access, SearchServiceHandles& handles,
                       std::wstring& errorText, DWORD* failureCode = nullptr) {
    handles.manager.emplace(os, os.OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!*handles.manager) {
        errorText = FormatLastError(os, L"OpenSCManager failed", failureCode);
        return false;
    }
    handles.service.emplace(os,
                            os.OpenServiceW(handles.manager->Get(), kSearchServiceName, access));
    if (!*handles.service) {
        // Without administrator rights the service may be looked at, not stopped: access denied.
        errorText = FormatLastError(os, L"OpenService(WSearch) failed", failureCode);
        return false;
    }
    return true;
}

} // namespace

bool QueryServiceProcessStatus(OsApi& os, SC_HANDLE service, SERVICE_STATUS_PROCESS& status,
                               std::wstring& errorText, DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    std::memset(&status, 0, sizeof(status));
    DWORD bytesNeeded = 0;
    if (!os.QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                 kStatusBytes, &bytesNeeded)) {
        errorText = FormatLastError(os, L"QueryServiceStatusEx failed", failureCode);
        return false;
    }
    return true;
}

bool WaitForServiceState(OsApi& os, SC_HANDLE service, DWORD desiredState, DWORD timeoutMs,
                         std::wstring& errorText, DWORD* failureCode) {
    const DWORD start = os.GetTickCount();
    for (;;) {
        errorText.clear();
        SERVICE_STATUS_PROCESS status;
        if (!QueryServiceProcessStatus(os, service, status, errorText, failureCode))
            return false;
        if (status.dwCurrentState == desiredState)
            return true;
        os.Sleep(kPollIntervalMs);
        // Unsigned difference: right across the wrap of the tick counter after 49.7 days.
        const DWORD elapsed = os.GetTickCount() - start;
        if (elapsed >= timeoutMs)
            break;
    }
    errorText = L"Timed out while waiting for service state " +
                std::to_wstring(static_cast<std::int32_t>(desiredState)) + L".";
    return false;
}

bool StopWindowsSearch(OsApi& os, std::wstring& errorText, DWORD* failureCode) {
    errorText.clear();
    SetFailureCode(failureCode, 0);
    WindowsSearchStoppedByUs = false;

    SearchServiceHandles search;
    if (!OpenSearchService(os, SERVICE_STOP | SERVICE_QUERY_STATUS, search, errorText, failureCode))
        return false;

    SERVICE_STATUS_PROCESS status;
    if (!QueryServiceProcessStatus(os, search.Service(), status, errorText, failureCode))
        return false;

    switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
        return true;
    case SERVICE_STOP_PENDING:
        // Someone else is stopping it: we wait, but it is not ours to start again.
        return WaitForServiceState(os, search.Service(), SERVICE_STOPPED, kStopPendingLimitMs,
                                   errorText, failureCode);
    default:
        break;
    }

    SERVICE_STATUS ignored{};
    if (!os.ControlService(search.Service(), SERVICE_CONTROL_STOP, &ignored)) {
        errorText = FormatLastError(os, L"Stopping Windows Search failed", failureCode);
        return false;
    }
    // Ours from the moment the request is accepted: a service slower to stop than our wait
    // still stops, and must be started again.
    WindowsSearchStoppedByUs = true;
    return WaitForServiceState(os, search.Service(), SERVICE_STOPPED, kStopRequestLimitMs,
                               errorText, failureCode);
}

bool RestoreWindowsSearch(OsApi& os, std::wstring& errorText) {
    errorText.clear();
    if (!WindowsSearchStoppedByUs)
        return true;

    SearchServiceHandles search;
    if (!OpenSearchService(os, SERVICE_START | SERVICE_QUERY_STATUS, search, errorText))
        return false;

    SERVICE_STATUS_PROCESS status;
    if (!QueryServiceProcessStatus(os, search.Service(), status, errorText))
        return false;
    if (status.dwCurrentState == SERVICE_STOP_PENDING) {
        // Still stopping after our request: a start is refused until it has stopped.
        if (!WaitForServiceState(os, search.Service(), SERVICE_STOPPED, kStopRequestLimitMs,
                                 errorText))
            return false;
        status.dwCurrentState = SERVICE_STOPPED;
    }
    if (status.dwCurrentState != SERVICE_RUNNING) {
        if (!os.StartServiceW(search.Service(), 0, nullptr)) {
            errorText = FormatWinApiError(os, L"Starting Windows Search failed", os.GetLastError());
            return false;
        }
        if (!WaitForServiceState(os, search.Service(), SERVICE_RUNNING, kStartRequestLimitMs,
                                 errorText))
            return false;
    }
    WindowsSearchStoppedByUs = false;
    return true;
}
