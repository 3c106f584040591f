// ShellStub.dll: a stand-in for the shell's automation object, registered as "Shell.Application"
// in the end-to-end prefix. Wine's own object cannot list its windows (`Windows` fails, seen
// through late binding as DISP_E_EXCEPTION), so without this the Explorer-closing step could only
// ever be seen failing there.
//
// It answers, late-bound by name, exactly what a script that closes Explorer windows asks for:
//   Shell.Application   Windows()                      the open windows
//   the window list     Count, Item(index)
//   a window            Document, LocationURL, Quit()
//   a folder view       Folder;  a folder: Self;  a folder item: Path
// The windows come from windows.txt beside the DLL, read afresh at every call of `Windows`, one
// window a line (UTF-8):
//   R:\folder       an Explorer window on that folder (its LocationURL is the file:/// form)
//   url:TEXT        a window without a folder view whose LocationURL is TEXT
//   none            a window without a folder view and with an empty LocationURL
// `Quit` takes the window's line out of windows.txt, so later lists no longer hold it, and
// appends "INDEX LINE" to quit.log beside it (INDEX: the window's place in the list it was
// reached through, from 0).
//
// Test code only: the program itself never loads it.
#include <windows.h>

#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// {80D1AAF2-7095-4219-82B9-953D8EB23ABA}, tests/e2e/standins.sh registers it.
constexpr CLSID kClsidShellStub = {
    0x80d1aaf2, 0x7095, 0x4219, {0x82, 0xb9, 0x95, 0x3d, 0x8e, 0xb2, 0x3a, 0xba}};

constexpr wchar_t kWindowsFile[] = L"windows.txt";
constexpr wchar_t kQuitLog[] = L"quit.log";
constexpr wchar_t kUrlPrefix[] = L"url:";
constexpr std::size_t kUrlPrefixLength = 4;
constexpr DWORD kReadChunkBytes = 4096;

// --- files ---------------------------------------------------------------------------------------

class File {
public:
    explicit File(HANDLE handle) : handle_(handle) {}
    ~File() {
        if (Valid())
            CloseHandle(handle_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// The folder this DLL was loaded from, with its trailing backslash.
std::wstring StubFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kWindowsFile), &self))
        return L"";
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return L"";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring FromUtf8(const std::string& bytes) {
    if (bytes.empty())
        return L"";
    const int chars =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
    if (chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            chars);
    return text;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return "";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                            bytes, nullptr, nullptr);
    return result;
}

// The file's lines without line breaks, blank lines and a byte-order mark; none for a missing
// file (no windows open).
std::vector<std::wstring> ReadLines(const std::wstring& path) {
    File file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (file.Valid()) {
        char chunk[kReadChunkBytes];
        DWORD read = 0;
        while (ReadFile(file.Get(), chunk, kReadChunkBytes, &read, nullptr) && read > 0)
            bytes.append(chunk, read);
    }
    std::wstring text = FromUtf8(bytes);
    if (!text.empty() && text.front() == 0xFEFF)
        text.erase(0, 1);
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool WriteText(const std::wstring& path, const std::wstring& text, bool append) {
    File file(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                          nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
    if (!file.Valid())
        return false;
    const std::string bytes = ToUtf8(text);
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

// --- the windows ---------------------------------------------------------------------------------

struct ShellWindow {
    enum class Kind { Folder, Url, None };
    Kind kind = Kind::None;
    std::wstring value; // the folder path or the URL
};

ShellWindow ParseWindow(const std::wstring& line) {
    if (CompareStringOrdinal(line.c_str(), -1, L"none", -1, TRUE) == CSTR_EQUAL)
        return {ShellWindow::Kind::None, L""};
    if (CompareStringOrdinal(line.c_str(),
                             static_cast<int>(std::min(line.size(), kUrlPrefixLength)), kUrlPrefix,
                             -1, TRUE) == CSTR_EQUAL)
        return {ShellWindow::Kind::Url, line.substr(kUrlPrefixLength)};
    return {ShellWindow::Kind::Folder, line};
}

// The address an Explorer window shows for a folder: file:///R:/my%20folder. Only the characters
// that would end or break the path are escaped.
std::wstring FileUrl(const std::wstring& path) {
    std::wstring url = L"file:///";
    for (wchar_t c : path) {
        if (c == L'\\') {
            url += L'/';
        } else if (c == L' ' || c == L'%' || c == L'#') {
            wchar_t escaped[4] = {};
            swprintf(escaped, 4, L"%%%02X", static_cast<unsigned>(c));
            url += escaped;
        } else {
            url += c;
        }
    }
    return url;
}

// Takes the window's line out of windows.txt and logs it. The line is looked for where the list
// had it, then anywhere, since an earlier Quit may have moved it up; a window whose line is gone
// has been closed already, as a real window that went away answers.
HRESULT QuitWindow(const std::wstring& folder, std::size_t index, const std::wstring& line) {
    std::vector<std::wstring> lines = ReadLines(folder + kWindowsFile);
    std::size_t at = index;
    if (at >= lines.size() || lines[at] != line) {
        at = 0;
        while (at < lines.size() && lines[at] != line)
            ++at;
        if (at == lines.size())
            return RPC_E_DISCONNECTED;
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    std::wstring text;
    for (const std::wstring& kept : lines)
        text += kept + L"\n";
    if (!WriteText(folder + kWindowsFile, text, false) ||
        !WriteText(folder + kQuitLog, std::to_wstring(index) + L" " + line + L"\n", true))
        return E_FAIL;
    return S_OK;
}

// --- late binding --------------------------------------------------------------------------------

enum class MemberKind { Property, Method };

struct Member {
    const wchar_t* name;
    MemberKind kind;
    UINT argumentCount;
    std::function<HRESULT(const DISPPARAMS&, VARIANT&)> call;
};

// IUnknown for an object with one interface besides it: counts its references and deletes
// itself with the last.
template <typename Interface> class Unknown : public Interface {
public:
    explicit Unknown(const IID& iid) : iid_(iid) {}
    virtual ~Unknown() = default;
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

private:
    IID iid_;
    LONG references_ = 1;
};

// Makes an object and hands the caller the interface asked for; the object goes again when the
// caller asked for one it does not have.
template <typename Object, typename... Args>
HRESULT Hand(REFIID iid, void** object, Args&&... args) {
    Object* made = nullptr;
    try {
        made = new Object(std::forward<Args>(args)...);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
}

// One automation object: a table of named members, dispatch ids by their place in it.
class Dispatch final : public Unknown<IDispatch> {
public:
    explicit Dispatch(std::vector<Member> members)
        : Unknown(IID_IDispatch), members_(std::move(members)) {}

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (names == nullptr || ids == nullptr)
            return E_POINTER;
        HRESULT result = S_OK;
        for (UINT n = 0; n < count; ++n) {
            ids[n] = DISPID_UNKNOWN;
            // Only the first name is a member; the others would name its arguments.
            if (n > 0) {
                result = DISP_E_UNKNOWNNAME;
                continue;
            }
            for (std::size_t i = 0; i < members_.size(); ++i)
                if (CompareStringOrdinal(names[n], -1, members_[i].name, -1, TRUE) == CSTR_EQUAL)
                    ids[n] = static_cast<DISPID>(i + 1);
            if (ids[n] == DISPID_UNKNOWN)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (id < 1 || static_cast<std::size_t>(id) > members_.size())
            return DISP_E_MEMBERNOTFOUND;
        const Member& member = members_[static_cast<std::size_t>(id) - 1];
        const WORD wanted =
            member.kind == MemberKind::Property ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
        if ((flags & wanted) == 0)
            return DISP_E_MEMBERNOTFOUND;
        DISPPARAMS none{};
        const DISPPARAMS& given = params != nullptr ? *params : none;
        if (given.cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
        if (given.cArgs != member.argumentCount)
            return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = E_OUTOFMEMORY;
        try {
            hr = member.call(given, value);
        } catch (...) {
            // Nothing may cross the COM boundary as an exception.
            VariantClear(&value);
            return E_OUTOFMEMORY;
        }
        if (result != nullptr)
            *result = value; // the caller owns it now
        else
            VariantClear(&value);
        return hr;
    }

private:
    std::vector<Member> members_;
};

HRESULT ReturnObject(VARIANT& out, std::vector<Member> members) {
    out.vt = VT_DISPATCH;
    out.pdispVal = new Dispatch(std::move(members));
    return S_OK;
}

// A null object: what a window without a folder view answers for its document.
HRESULT ReturnNothing(VARIANT& out) {
    out.vt = VT_DISPATCH;
    out.pdispVal = nullptr;
    return S_OK;
}

HRESULT ReturnText(VARIANT& out, const std::wstring& text) {
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return out.bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::vector<Member> FolderItem(const std::wstring& path) {
    return {{L"Path", MemberKind::Property, 0,
             [path](const DISPPARAMS&, VARIANT& out) { return ReturnText(out, path); }}};
}

std::vector<Member> Folder(const std::wstring& path) {
    return {{L"Self", MemberKind::Property, 0, [path](const DISPPARAMS&, VARIANT& out) {
                 return ReturnObject(out, FolderItem(path));
             }}};
}

std::vector<Member> FolderView(const std::wstring& path) {
    return {{L"Folder", MemberKind::Property, 0,
             [path](const DISPPARAMS&, VARIANT& out) { return ReturnObject(out, Folder(path)); }}};
}

std::vector<Member> Window(const std::wstring& folder, std::size_t index,
                           const std::wstring& line) {
    const ShellWindow window = ParseWindow(line);
    return {
        {L"Document", MemberKind::Property, 0,
         [window](const DISPPARAMS&, VARIANT& out) {
             return window.kind == ShellWindow::Kind::Folder
                        ? ReturnObject(out, FolderView(window.value))
                        : ReturnNothing(out);
         }},
        {L"LocationURL", MemberKind::Property, 0,
         [window](const DISPPARAMS&, VARIANT& out) {
             return ReturnText(out, window.kind == ShellWindow::Kind::Folder ? FileUrl(window.value)
                                                                             : window.value);
         }},
        {L"Quit", MemberKind::Method, 0,
         [folder, index, line](const DISPPARAMS&, VARIANT&) {
             return QuitWindow(folder, index, line);
         }},
    };
}

// The window list as windows.txt held it when `Windows` was called.
std::vector<Member> WindowList(const std::wstring& folder) {
    const std::vector<std::wstring> lines = ReadLines(folder + kWindowsFile);
    return {
        {L"Count", MemberKind::Property, 0,
         [lines](const DISPPARAMS&, VARIANT& out) {
             out.vt = VT_I4;
             out.lVal = static_cast<LONG>(lines.size());
             return S_OK;
         }},
        {L"Item", MemberKind::Method, 1,
         [folder, lines](const DISPPARAMS& params, VARIANT& out) {
             VARIANT index;
             VariantInit(&index);
             HRESULT hr = VariantChangeType(&index, &params.rgvarg[0], 0, VT_I4);
             if (FAILED(hr))
                 return DISP_E_TYPEMISMATCH;
             // Past the end the shell's own list answers S_FALSE and no window.
             if (index.lVal < 0 || static_cast<std::size_t>(index.lVal) >= lines.size()) {
                 ReturnNothing(out);
                 return S_FALSE;
             }
             const std::size_t at = static_cast<std::size_t>(index.lVal);
             return ReturnObject(out, Window(folder, at, lines[at]));
         }},
    };
}

std::vector<Member> ShellApplication(const std::wstring& folder) {
    return {{L"Windows", MemberKind::Method, 0, [folder](const DISPPARAMS&, VARIANT& out) {
                 return ReturnObject(out, WindowList(folder));
             }}};
}

// --- the class object ----------------------------------------------------------------------------

class ClassFactory final : public Unknown<IClassFactory> {
public:
    ClassFactory() : Unknown(IID_IClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        const std::wstring folder = StubFolder();
        if (folder.empty())
            return E_FAIL;
        try {
            return Hand<Dispatch>(iid, object, ShellApplication(folder));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

} // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, kClsidShellStub))
        return CLASS_E_CLASSNOTAVAILABLE;
    return Hand<ClassFactory>(iid, object);
}

// The objects keep no count of themselves, so the DLL stays loaded for the life of the process,
// which is always safe.
STDAPI DllCanUnloadNow() {
    return S_FALSE;
}
