// A simulated Windows machine behind the seam. Deterministic: a clock that only Sleep moves, a
// last-error value, a count of open handles and allocations (a test ends with none leaked), a
// log of calls, and fault injection (make the n-th call of a function fail with a given code).
//
// Each concern keeps its state in its own section and its members in its own source file
// (FakeOsDrives.cpp, FakeOsDevices.cpp, FakeOsProcesses.cpp, FakeOsServices.cpp,
// FakeOsShell.cpp). A member that a concern does not simulate yet fails with
// ERROR_CALL_NOT_IMPLEMENTED, so a test never silently passes through an unmodelled call.
#pragma once

#include "platform/OsApi.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One drive letter as the system sees it.
struct SimDrive {
    UINT type = DRIVE_REMOVABLE;
    bool ready = true;            // volume information can be read
    std::wstring label = L"STICK";
    std::wstring fileSystem = L"FAT32";
    DWORD busType = 7;            // STORAGE_BUS_TYPE reported by the property query
    DWORD propertyReplyBytes = 40; // bytes the property query returns (< 40 is a short reply)
    bool openable = true;         // the volume device path can be opened
    DWORD openError = ERROR_ACCESS_DENIED;
};

// One open handle of the simulated machine.
struct SimHandle {
    std::string kind; // "volume", "device", "file", "pipe-read", "pipe-write", "process", ...
    std::wstring path;
    DWORD access = 0;
    wchar_t drive = 0; // for volume handles
};

struct SimCall {
    std::string function;
    std::wstring argument;
};

class FakeOs : public OsApi {
public:
    FakeOs();
    ~FakeOs() override;

    // ---- machine set-up: drives
    SimDrive& AddDrive(wchar_t letter, UINT type = DRIVE_REMOVABLE);
    void RemoveDrive(wchar_t letter);
    std::map<wchar_t, SimDrive> drives;

    // ---- clock: GetTickCount starts here and only Sleep moves it
    DWORD tick = 100000;
    std::vector<DWORD> sleeps;
    DWORD TotalSleptMs() const;

    // ---- errors and system messages
    DWORD lastError = 0;
    UINT errorMode = 0;
    std::vector<UINT> errorModes; // every mode set, in order
    std::map<DWORD, std::wstring> messages; // FormatMessageW's system table

    // ---- handles and allocations
    HANDLE NewHandle(SimHandle handle);
    SimHandle* FindHandle(HANDLE handle);
    int OpenHandleCount() const { return static_cast<int>(handles.size()); }
    int OutstandingAllocations() const { return static_cast<int>(allocations.size()); }
    std::map<std::uintptr_t, SimHandle> handles;
    std::set<void*> allocations;

    // ---- call log
    std::vector<SimCall> calls;
    int CountCalls(const std::string& function) const;
    // The names of the logged calls, in order, optionally only those in `only`.
    std::vector<std::string> CallNames(const std::set<std::string>& only = {}) const;

    // ---- fault injection: the nth call (1-based, counted from now) of `function` fails
    void FailNth(const std::string& function, int nth, DWORD code);
    // Every call of `function` from now on fails.
    void FailAlways(const std::string& function, DWORD code);

    // ---- shell notifications
    std::vector<std::pair<LONG, std::wstring>> shellNotifications;

    // ---- devices (Plug and Play)

    // ---- processes and pipes

    // ---- services

    // ---- shell, files and COM
    // A small file system: folders and files by full path, letter case ignored. Drive roots
    // always exist; a relative path lives in the current folder, which exists too.
    struct SimFile {
        std::string bytes;
    };
    std::map<std::wstring, SimFile> files;                          // by FileKey
    std::set<std::wstring> folders = {L"C:\\USERS", L"C:\\USERS\\SIM", L"C:\\USERS\\SIM\\APPDATA",
                                      L"C:\\USERS\\SIM\\APPDATA\\ROAMING"}; // by FileKey
    std::map<std::wstring, DWORD> pathErrors; // every file call on this path fails so (by FileKey)
    static std::wstring FileKey(const std::wstring& path);
    void PutFile(const std::wstring& path, std::string bytes);
    std::optional<std::string> FileBytes(const std::wstring& path) const;
    bool FolderExists(const std::wstring& path) const;
    void DenyPath(const std::wstring& path, DWORD code = ERROR_ACCESS_DENIED);
    std::map<std::uintptr_t, std::size_t> filePositions; // read/write offset per open file
    std::vector<DWORD> moveFlags;                       // flags of every MoveFileExW

    // The roaming application-data folder and the answer of SHGetFolderPathW.
    std::wstring appDataFolder = L"C:\\Users\\sim\\AppData\\Roaming";
    HRESULT appDataResult = S_OK;

    // The notification-area icons: every call as it was made, and which icons exist.
    struct NotifyIconCall {
        DWORD message;
        NOTIFYICONDATAW data;
        BOOL result;
    };
    std::vector<NotifyIconCall> notifyIconCalls;
    std::set<UINT> notifyIcons; // ids of the icons the shell shows

    // The program's own file and its version resource (none: the file has no version info).
    std::wstring moduleFileName = L"C:\\Program Files\\Yankstick\\yankstick.exe";
    std::optional<VS_FIXEDFILEINFO> versionInfo;
    void SetFileVersion(WORD major, WORD minor, WORD release, WORD build);

    // What IsWindowVisible answers for any window.
    bool windowVisible = true;
    // The user's locale: the time separator GetLocaleInfoW gives for LOCALE_STIME.
    std::wstring timeSeparator = L":";

    // ---- OsApi
    HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                       LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                       DWORD flagsAndAttributes, HANDLE templateFile) override;
    BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                         LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                         LPOVERLAPPED overlapped) override;
    BOOL FlushFileBuffers(HANDLE file) override;
    BOOL CloseHandle(HANDLE object) override;
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                  LPOVERLAPPED overlapped) override;
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                   LPOVERLAPPED overlapped) override;
    BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) override;
    DWORD GetFileAttributesW(LPCWSTR fileName) override;
    BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) override;
    BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) override;
    BOOL DeleteFileW(LPCWSTR fileName) override;

    DWORD GetLastError() override;
    void SetLastError(DWORD code) override;
    DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                         LPWSTR buffer, DWORD size, va_list* arguments) override;
    HLOCAL LocalFree(HLOCAL memory) override;
    void Sleep(DWORD milliseconds) override;
    DWORD GetTickCount() override;
    void GetLocalTime(LPSYSTEMTIME time) override;
    int GetLocaleInfoW(DWORD locale, DWORD type, LPWSTR data, int size) override;

    DWORD GetLogicalDrives() override;
    UINT GetDriveTypeW(LPCWSTR rootPathName) override;
    BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer,
                               DWORD volumeNameSize, LPDWORD volumeSerialNumber,
                               LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                               LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize) override;
    DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max) override;
    UINT SetErrorMode(UINT mode) override;

    BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes,
                    DWORD size) override;
    BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) override;
    HANDLE GetStdHandle(DWORD stdHandle) override;
    BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                        LPSECURITY_ATTRIBUTES processAttributes,
                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                        DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                        LPSTARTUPINFOW startupInfo,
                        LPPROCESS_INFORMATION processInformation) override;
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
    BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) override;
    DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) override;
    UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) override;
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) override;
    UINT GetACP() override;
    int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int bytes, LPWSTR wide,
                            int wideChars) override;
    DWORD CharUpperBuffW(LPWSTR text, DWORD length) override;

    SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName,
                             DWORD desiredAccess) override;
    SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) override;
    BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer,
                              DWORD bufferSize, LPDWORD bytesNeeded) override;
    BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) override;
    BOOL StartServiceW(SC_HANDLE service, DWORD argCount, LPCWSTR* args) override;
    BOOL CloseServiceHandle(SC_HANDLE object) override;

    HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent,
                                  DWORD flags) override;
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                     const GUID* interfaceClassGuid, DWORD memberIndex,
                                     PSP_DEVICE_INTERFACE_DATA interfaceData) override;
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                          DWORD detailSize, LPDWORD requiredSize,
                                          PSP_DEVINFO_DATA deviceInfo) override;
    BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                           DWORD property, LPDWORD propertyRegDataType,
                                           PBYTE buffer, DWORD bufferSize,
                                           LPDWORD requiredSize) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    CONFIGRET CM_Request_Device_EjectW(DEVINST device, PPNP_VETO_TYPE vetoType, LPWSTR vetoName,
                                       ULONG nameLength, ULONG flags) override;
    CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST device, ULONG flags) override;

    void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) override;
    BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) override;
    BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) override;
    HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags,
                             LPWSTR path) override;
    DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) override;
    BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data) override;
    BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) override;
    BOOL IsWindowVisible(HWND window) override;

    HRESULT CoInitialize(LPVOID reserved) override;
    void CoUninitialize() override;
    HRESULT CreateAutomationObject(LPCWSTR progId,
                                   std::shared_ptr<AutomationObject>& object) override;

    // ---- helpers for the concern files
    void Log(const std::string& function, std::wstring argument = {});
    // Logs the call and, when a fault is due, sets the last error and returns true.
    bool Faulted(const std::string& function, std::wstring argument = {});
    // Sets the last error and returns FALSE: the common failing return.
    BOOL Fail(DWORD code);
    // A member that this simulation does not model.
    BOOL NotSimulated(const std::string& function);
    // Hooks by which the shared members hand a call to the concern that owns it.
    HANDLE OpenDevicePath(const std::wstring& path, DWORD access);          // FakeOsDevices.cpp
    HANDLE OpenSimFile(const std::wstring& path, DWORD access, DWORD disposition); // FakeOsShell.cpp
    BOOL ReadSimFile(SimHandle& handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead); // FakeOsShell.cpp
    BOOL ReadPipe(SimHandle& handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead); // FakeOsProcesses.cpp
    void OnHandleClosed(const SimHandle& handle);                           // FakeOsProcesses.cpp
    // \\.\E: or E:\ or E: -> the drive entry, or nullptr.
    SimDrive* DriveForPath(const std::wstring& path, wchar_t* letter = nullptr);

private:
    std::uintptr_t nextHandle_ = 0x1000;
    std::map<std::string, std::map<int, DWORD>> faults_; // function -> call number -> code
    std::map<std::string, DWORD> alwaysFaults_;
    std::map<std::string, int> callCounts_;
};

// Case-insensitive (ASCII) comparison of two texts.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);
