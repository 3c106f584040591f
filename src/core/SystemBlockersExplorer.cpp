// File Explorer windows open on the drive: found and closed through the shell's automation
// object, late-bound by member name as a script would.
#include "core/SystemBlockersHelper.h"

#include "platform/Handles.h"

#include <cstdio>
#include <vector>

namespace {

constexpr wchar_t kFileUrlPrefix[] = L"file:///";
constexpr std::size_t kFileUrlPrefixLength = 8;

std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text)
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return result;
}

std::string HresultText(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

// Reads a property or calls a method by name, raising when the shell refuses or when the value
// it is asked of is not an object at all (a null window, document or folder).
AutoValue Call(const AutoValue& target, const std::wstring& member,
               const std::vector<AutoValue>& args = {}) {
    if (target.kind != AutoValue::Kind::Object || !target.object)
        throw EAutomationError("Shell automation: " + Narrow(member) +
                               " was asked of a value that is not an object");
    AutoValue result;
    const HRESULT hr = target.object->Invoke(member, args, result);
    if (FAILED(hr))
        throw EAutomationError("Shell automation: " + Narrow(member) + " failed (HRESULT " +
                               HresultText(hr) + ")");
    return result;
}

std::wstring AsText(const AutoValue& value, const std::wstring& member) {
    switch (value.kind) {
    case AutoValue::Kind::Empty:
        return {};
    case AutoValue::Kind::Text:
        return value.text;
    case AutoValue::Kind::Int:
        return std::to_wstring(value.number);
    case AutoValue::Kind::Object:
        break;
    }
    throw EAutomationError("Shell automation: " + Narrow(member) + " is not a text");
}

wchar_t AsciiUpper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

bool SameIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

// E: for E:\Docs; \\server\share for \\server\share\dir; empty for anything else.
std::wstring DrivePart(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':')
        return path.substr(0, 2);
    if (path.rfind(L"\\\\", 0) == 0) {
        const std::size_t serverEnd = path.find(L'\\', 2);
        if (serverEnd == std::wstring::npos)
            return path;
        return path.substr(0, path.find(L'\\', serverEnd + 1));
    }
    return {};
}

} // namespace

void DecodeFileUrlPath(const std::wstring& text, std::wstring& path) {
    path.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (c == L'%' && i + 2 < text.size()) {
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // One escaped byte, one character: %C3%A9 stays two characters.
                path += static_cast<wchar_t>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        path += (c == L'/') ? L'\\' : c;
        ++i;
    }
}

bool GetShellWindowFolderPath(const AutoValue& window, std::wstring& path) {
    path.clear();
    try {
        const AutoValue document = Call(window, L"Document");
        const AutoValue folder = Call(document, L"Folder");
        const AutoValue self = Call(folder, L"Self");
        path = AsText(Call(self, L"Path"), L"Path");
    } catch (const EAutomationError&) {
        // Not a folder window, or one that would not answer: the URL may still tell.
        path.clear();
    }
    if (path.empty()) {
        try {
            const std::wstring url = AsText(Call(window, L"LocationURL"), L"LocationURL");
            if (url.size() >= kFileUrlPrefixLength &&
                SameIgnoringAsciiCase(url.substr(0, kFileUrlPrefixLength), kFileUrlPrefix))
                DecodeFileUrlPath(url.substr(kFileUrlPrefixLength), path);
        } catch (const EAutomationError&) {
            path.clear();
        }
    }
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return !path.empty();
}

void CloseExplorerWindowsForDrive(OsApi& os, const std::wstring& drive) {
    const std::wstring name = NormalizeDriveLetter(drive);
    // Without a real drive name every window whose path has no drive part would match: close
    // nothing rather than the user's Desktop or Control Panel windows.
    if (!IsDriveName(name))
        return;

    // Declared first, so every automation object below is released before COM goes.
    ComScope com(os);
    std::shared_ptr<AutomationObject> shell;
    const HRESULT created = os.CreateAutomationObject(L"Shell.Application", shell);
    if (FAILED(created) || !shell)
        throw EAutomationError("Shell automation: Shell.Application could not be created "
                               "(HRESULT " +
                               HresultText(created) + ")");
    const AutoValue application = AutoValue::Object(std::move(shell));
    const AutoValue windows = Call(application, L"Windows");
    const AutoValue count = Call(windows, L"Count");
    if (count.kind != AutoValue::Kind::Int)
        throw EAutomationError("Shell automation: Count is not a number");

    // The last window first, so closing one never shifts an index still to come.
    for (long long i = count.number - 1; i >= 0; --i) {
        try {
            const AutoValue window = Call(windows, L"Item", {AutoValue::Int(i)});
            std::wstring path;
            if (!GetShellWindowFolderPath(window, path))
                continue;
            if (!SameIgnoringAsciiCase(DrivePart(path), name))
                continue;
            const AutoValue again = Call(windows, L"Item", {AutoValue::Int(i)});
            Call(again, L"Quit");
        } catch (const EAutomationError&) {
            // One window that cannot be read or closed keeps none of the others open.
        }
    }
}
