#include "e2e/RemoteControl.h"

#include <algorithm>
#include <cwchar>

namespace ykdrive {

namespace {

constexpr UINT kSendTimeoutMs = 5000;
constexpr size_t kTextChars = 1024;

struct MainWindowSearch {
    const std::wstring* title;
    HWND found;
};

BOOL CALLBACK MatchMainWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<MainWindowSearch*>(context);
    if (ClassNameOf(window) == L"#32770")
        return TRUE;
    // A top-level window's caption is kept by the system, so this sends nothing to it.
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    if (*search->title == text) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct ControlSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchControl(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ControlSearch*>(context);
    if (GetDlgCtrlID(window) == search->id) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct DialogSearch {
    DWORD processId;
    std::vector<HWND>* found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<DialogSearch*>(context);
    if (ProcessIdOf(window) == search->processId && IsWindowVisible(window) &&
        ClassNameOf(window) == L"#32770")
        search->found->push_back(window);
    return TRUE;
}

std::wstring Describe(const std::wstring& what, HWND window) {
    return what + L" (class " + ClassNameOf(window) + L")";
}

} // namespace

HWND FindMainWindow(const std::wstring& title) {
    MainWindowSearch search{&title, nullptr};
    EnumWindows(MatchMainWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindControl(HWND parent, int id) {
    ControlSearch search{id, nullptr};
    EnumChildWindows(parent, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ClassNameOf(HWND window) {
    wchar_t name[256] = {};
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? static_cast<size_t>(length) : 0);
}

DWORD ProcessIdOf(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId;
}

std::optional<LRESULT> Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                            &result) == 0)
        return std::nullopt;
    return static_cast<LRESULT>(result);
}

std::optional<std::wstring> WindowText(HWND window) {
    const std::optional<LRESULT> length = Send(window, WM_GETTEXTLENGTH, 0, 0);
    if (!length)
        return std::nullopt;
    // The length may grow between the two messages (a log line arrives): leave room and read
    // what fits.
    std::wstring text(static_cast<size_t>(*length) + 256, L'\0');
    const std::optional<LRESULT> copied =
        Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    if (!copied)
        return std::nullopt;
    text.resize(std::min(static_cast<size_t>(*copied), text.size()));
    return text;
}

RemoteBuffer::RemoteBuffer(HANDLE process, size_t size)
    : process_(process),
      address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
      size_(size) {}

RemoteBuffer::~RemoteBuffer() {
    if (address_ != nullptr)
        VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

bool RemoteBuffer::Write(const void* data, size_t size, size_t offset) {
    if (address_ == nullptr || offset + size > size_)
        return false;
    SIZE_T written = 0;
    return WriteProcessMemory(process_, static_cast<char*>(address_) + offset, data, size,
                              &written) != 0 &&
           written == size;
}

bool RemoteBuffer::Read(void* data, size_t size, size_t offset) const {
    if (address_ == nullptr || offset + size > size_)
        return false;
    SIZE_T read = 0;
    return ReadProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, &read) !=
               0 &&
           read == size;
}

std::wstring RemoteBuffer::ReadText(size_t offset, size_t maxChars) const {
    std::wstring text(maxChars, L'\0');
    if (!Read(text.data(), maxChars * sizeof(wchar_t), offset))
        return {};
    text.resize(std::wcslen(text.c_str()));
    return text;
}

UniqueHandle OpenWindowProcess(HWND window) {
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                     PROCESS_QUERY_INFORMATION | SYNCHRONIZE,
                                 FALSE, ProcessIdOf(window));
    return UniqueHandle(RealOs(), process == nullptr ? INVALID_HANDLE_VALUE : process);
}

Reading ReadStatusBarText(HWND statusBar) {
    // In simple mode the bar answers SB_GETTEXTW for its one simple text on part 0, and
    // WM_GETTEXT still reads the hidden first part (seen under Wine), so part 0 it is.
    const WPARAM part = 0;
    UniqueHandle process = OpenWindowProcess(statusBar);
    if (!process)
        return Reading::Failed(L"OpenProcess failed");
    RemoteBuffer buffer(process.Get(), kTextChars * sizeof(wchar_t));
    const wchar_t zero = L'\0';
    if (!buffer.Write(&zero, sizeof(zero)))
        return Reading::Failed(L"the remote buffer could not be prepared");
    const std::optional<LRESULT> length = Send(statusBar, SB_GETTEXTLENGTHW, part, 0);
    if (!length || LOWORD(*length) >= kTextChars)
        return Reading::Failed(Describe(L"SB_GETTEXTLENGTHW failed or is too long", statusBar));
    if (!Send(statusBar, SB_GETTEXTW, part, buffer.Address()))
        return Reading::Failed(Describe(L"SB_GETTEXTW got no answer", statusBar));
    return Reading::Ok(buffer.ReadText(0, kTextChars));
}

namespace {

// The messages that differ between the two kinds of control whose items carry captions.
struct ItemMessages {
    UINT count;
    const wchar_t* countName;
    UINT getText;
    const wchar_t* getTextName;
};

ItemMessages MessagesFor(ItemControl kind) {
    if (kind == ItemControl::kTab)
        return {TCM_GETITEMCOUNT, L"TCM_GETITEMCOUNT", TCM_GETITEMW, L"TCM_GETITEMW"};
    return {LVM_GETITEMCOUNT, L"LVM_GETITEMCOUNT", LVM_GETITEMTEXTW, L"LVM_GETITEMTEXTW"};
}

} // namespace

ItemCaptions::ItemCaptions(HWND control, ItemControl kind)
    : control_(control), kind_(kind), process_(OpenWindowProcess(control)),
      // The item structure, then room for the caption it points at.
      buffer_(process_.Get(),
              std::max(sizeof(LVITEMW), sizeof(TCITEMW)) + kTextChars * sizeof(wchar_t)) {}

std::optional<std::wstring> ItemCaptions::Caption(int index) {
    const size_t textAt = std::max(sizeof(LVITEMW), sizeof(TCITEMW));
    const auto text = reinterpret_cast<LPWSTR>(buffer_.Address(textAt));
    const wchar_t zero = L'\0';
    bool written = buffer_.Write(&zero, sizeof(zero), textAt);
    if (kind_ == ItemControl::kTab) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = static_cast<int>(kTextChars);
        written = written && buffer_.Write(&item, sizeof(item));
    } else {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = text;
        item.cchTextMax = static_cast<int>(kTextChars);
        written = written && buffer_.Write(&item, sizeof(item));
    }
    if (!written)
        return std::nullopt;
    // TCM_GETITEMW answers FALSE on failure; LVM_GETITEMTEXTW answers the length, 0 included.
    const std::optional<LRESULT> result =
        Send(control_, MessagesFor(kind_).getText, static_cast<WPARAM>(index), buffer_.Address());
    if (!result || (kind_ == ItemControl::kTab && *result == 0))
        return std::nullopt;
    return buffer_.ReadText(textAt, kTextChars);
}

Reading ReadItemCaptions(HWND control, ItemControl kind) {
    const ItemMessages messages = MessagesFor(kind);
    const std::optional<LRESULT> count = Send(control, messages.count, 0, 0);
    if (!count)
        return Reading::Failed(
            Describe(messages.countName + std::wstring(L" got no answer"), control));
    ItemCaptions captions(control, kind);
    if (!captions.Valid())
        return Reading::Failed(L"OpenProcess or VirtualAllocEx failed");
    std::wstring lines;
    for (int i = 0; i < static_cast<int>(*count); ++i) {
        const std::optional<std::wstring> caption = captions.Caption(i);
        if (!caption)
            return Reading::Failed(
                Describe(messages.getTextName + std::wstring(L" failed"), control));
        lines += *caption + L"\n";
    }
    return Reading::Ok(lines);
}

Reading ReadSelectedCaption(HWND control, ItemControl kind) {
    const std::optional<LRESULT> index =
        kind == ItemControl::kTab
            ? Send(control, TCM_GETCURSEL, 0, 0)
            : Send(control, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    if (!index)
        return Reading::Failed(Describe(L"the selection query got no answer", control));
    if (*index < 0)
        return Reading::Ok(L"none");
    ItemCaptions captions(control, kind);
    if (!captions.Valid())
        return Reading::Failed(L"OpenProcess or VirtualAllocEx failed");
    const std::optional<std::wstring> caption = captions.Caption(static_cast<int>(*index));
    if (!caption)
        return Reading::Failed(Describe(L"the selected item's caption could not be read", control));
    return Reading::Ok(std::to_wstring(*index) + L" " + *caption);
}

std::optional<RECT> TabItemRect(HWND tab, int index, HANDLE process) {
    RemoteBuffer buffer(process, sizeof(RECT));
    RECT rect{};
    const std::optional<LRESULT> ok =
        Send(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), buffer.Address());
    if (!ok || *ok == 0 || !buffer.Read(&rect, sizeof(rect)))
        return std::nullopt;
    return rect;
}

std::vector<HWND> FindProcessDialogs(HWND owner) {
    std::vector<HWND> found;
    DialogSearch search{ProcessIdOf(owner), &found};
    EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
    return found;
}

std::wstring NormalizeLineBreaks(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            continue;
        out += text[i];
    }
    return out;
}

} // namespace ykdrive
