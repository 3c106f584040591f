// The shell, files, version resources, windows and COM of the simulated machine.
#include "sim/FakeOs.h"

void FakeOs::SHChangeNotify(LONG eventId, UINT, LPCVOID item1, LPCVOID) {
    const std::wstring path = item1 != nullptr ? static_cast<const wchar_t*>(item1) : L"";
    Log("SHChangeNotify", path);
    shellNotifications.emplace_back(eventId, path);
}
BOOL FakeOs::Shell_NotifyIconW(DWORD, PNOTIFYICONDATAW) { return NotSimulated("Shell_NotifyIconW"); }
HRESULT FakeOs::SHGetFolderPathW(HWND, int, HANDLE, DWORD, LPWSTR) {
    NotSimulated("SHGetFolderPathW");
    return -1;
}
DWORD FakeOs::GetFileVersionInfoSizeW(LPCWSTR, LPDWORD) {
    NotSimulated("GetFileVersionInfoSizeW");
    return 0;
}
BOOL FakeOs::GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
    return NotSimulated("GetFileVersionInfoW");
}
BOOL FakeOs::VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, UINT*) {
    return NotSimulated("VerQueryValueW");
}
BOOL FakeOs::IsWindowVisible(HWND) { return NotSimulated("IsWindowVisible"); }
DWORD FakeOs::GetModuleFileNameW(HMODULE, LPWSTR, DWORD) {
    NotSimulated("GetModuleFileNameW");
    return 0;
}
BOOL FakeOs::WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
    return NotSimulated("WriteFile");
}
BOOL FakeOs::GetFileSizeEx(HANDLE, LARGE_INTEGER*) { return NotSimulated("GetFileSizeEx"); }
DWORD FakeOs::GetFileAttributesW(LPCWSTR) {
    NotSimulated("GetFileAttributesW");
    return INVALID_FILE_ATTRIBUTES;
}
BOOL FakeOs::CreateDirectoryW(LPCWSTR, LPSECURITY_ATTRIBUTES) {
    return NotSimulated("CreateDirectoryW");
}
BOOL FakeOs::MoveFileExW(LPCWSTR, LPCWSTR, DWORD) { return NotSimulated("MoveFileExW"); }
BOOL FakeOs::DeleteFileW(LPCWSTR) { return NotSimulated("DeleteFileW"); }
// ---- COM and the shell's automation object

namespace {

constexpr HRESULT kUnknownName = static_cast<HRESULT>(0x80020006u);  // DISP_E_UNKNOWNNAME
constexpr HRESULT kException = static_cast<HRESULT>(0x80020009u);    // DISP_E_EXCEPTION
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x8002000Bu);     // DISP_E_BADINDEX
constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x800401F0u); // CO_E_NOTINITIALIZED
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u); // REGDB_E_CLASSNOTREG

// One object of the simulated shell: the application, its window list, a window, or one link
// of a window's Document.Folder.Self chain. Counts itself, so the machine can tell whether any
// object outlived COM.
class SimShellObject final : public AutomationObject {
public:
    enum class Role { Application, Windows, Window, Document, Folder, FolderItem };

    SimShellObject(FakeOs& os, Role role, int window = -1) : os_(os), role_(role), window_(window) {
        ++os_.liveAutomationObjects;
    }
    ~SimShellObject() override { --os_.liveAutomationObjects; }
    SimShellObject(const SimShellObject&) = delete;
    SimShellObject& operator=(const SimShellObject&) = delete;

    HRESULT Invoke(const std::wstring& member, const std::vector<AutoValue>& args,
                   AutoValue& result) override {
        result = AutoValue{};
        os_.Log("Invoke", member + (window_ >= 0 ? L" #" + std::to_wstring(window_) : L""));
        switch (role_) {
        case Role::Application:
            if (member != L"Windows")
                return kUnknownName;
            if (os_.failingShellMembers.count(member) != 0)
                return kException;
            result = Make(Role::Windows);
            return S_OK;
        case Role::Windows:
            return InvokeOnList(member, args, result);
        case Role::Window:
            return InvokeOnWindow(member, result);
        case Role::Document:
        case Role::Folder:
        case Role::FolderItem:
            return InvokeOnChain(member, result);
        }
        return kUnknownName;
    }

private:
    AutoValue Make(Role role, int window = -1) {
        return AutoValue::Object(std::make_shared<SimShellObject>(os_, role, window));
    }

    FakeOs::SimShellWindow* Window() {
        if (window_ < 0 || static_cast<std::size_t>(window_) >= os_.shellWindows.size())
            return nullptr;
        return &os_.shellWindows[static_cast<std::size_t>(window_)];
    }

    HRESULT InvokeOnList(const std::wstring& member, const std::vector<AutoValue>& args,
                         AutoValue& result) {
        if (member == L"Count") {
            if (os_.failingShellMembers.count(member) != 0)
                return kException;
            result = AutoValue::Int(static_cast<long long>(os_.shellWindows.size()));
            return S_OK;
        }
        if (member != L"Item")
            return kUnknownName;
        if (args.size() != 1 || args[0].kind != AutoValue::Kind::Int)
            return kBadIndex;
        const long long index = args[0].number;
        if (index < 0 || static_cast<std::size_t>(index) >= os_.shellWindows.size())
            return S_OK; // the shell answers a null window for an index out of range
        if (os_.shellWindows[static_cast<std::size_t>(index)].failingMembers.count(L"Item") != 0)
            return kException;
        result = Make(Role::Window, static_cast<int>(index));
        return S_OK;
    }

    HRESULT InvokeOnWindow(const std::wstring& member, AutoValue& result) {
        FakeOs::SimShellWindow* window = Window();
        if (window == nullptr)
            return kException;
        if (window->failingMembers.count(member) != 0)
            return kException;
        if (member == L"Document") {
            if (window->folderPath)
                result = Make(Role::Document, window_);
            return S_OK; // a null Document for a window that shows no folder
        }
        if (member == L"LocationURL") {
            result = AutoValue::Text(window->locationUrl);
            return S_OK;
        }
        if (member == L"Quit") {
            os_.quitOrder.push_back(window_);
            return S_OK;
        }
        return kUnknownName;
    }

    HRESULT InvokeOnChain(const std::wstring& member, AutoValue& result) {
        FakeOs::SimShellWindow* window = Window();
        if (window == nullptr)
            return kException;
        const wchar_t* expected = role_ == Role::Document ? L"Folder"
                                  : role_ == Role::Folder ? L"Self"
                                                          : L"Path";
        if (member != expected)
            return kUnknownName;
        if (window->failingMembers.count(member) != 0)
            return kException;
        if (role_ == Role::Document)
            result = Make(Role::Folder, window_);
        else if (role_ == Role::Folder)
            result = Make(Role::FolderItem, window_);
        else if (!window->folderPath->empty())
            result = AutoValue::Text(*window->folderPath);
        return S_OK; // an empty path comes back as a null value
    }

    FakeOs& os_;
    Role role_;
    int window_;
};

} // namespace

HRESULT FakeOs::CoInitialize(LPVOID reserved) {
    Log("CoInitialize");
    if (reserved != nullptr)
        return static_cast<HRESULT>(0x80070057u); // E_INVALIDARG
    if (SUCCEEDED(coInitializeResult))
        ++comInitCount;
    return coInitializeResult;
}

void FakeOs::CoUninitialize() {
    Log("CoUninitialize");
    objectsAliveAtUninitialize += liveAutomationObjects;
    --comInitCount;
}

HRESULT FakeOs::CreateAutomationObject(LPCWSTR progId,
                                       std::shared_ptr<AutomationObject>& object) {
    object.reset();
    const std::wstring name = progId != nullptr ? progId : L"";
    Log("CreateAutomationObject", name);
    // A thread whose CoInitialize failed for another threading model still has COM.
    if (comInitCount <= 0 && coInitializeResult != static_cast<HRESULT>(0x80010106u))
        return kNotInitialized;
    if (FAILED(createAutomationResult))
        return createAutomationResult;
    if (name != L"Shell.Application")
        return kClassNotRegistered;
    object = std::make_shared<SimShellObject>(*this, SimShellObject::Role::Application);
    return S_OK;
}

HANDLE FakeOs::OpenSimFile(const std::wstring&, DWORD, DWORD) {
    NotSimulated("OpenSimFile");
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
}
BOOL FakeOs::ReadSimFile(SimHandle&, LPVOID, DWORD, LPDWORD) { return NotSimulated("ReadSimFile"); }
