// Talking to the controls of a window that lives in another process: finding the window and
// its controls, sending the standard messages, and lending the target process a buffer for the
// messages that carry pointers (the system marshals only the classic ones such as WM_GETTEXT).
#pragma once

#include "platform/Handles.h"

#include <commctrl.h>

#include <optional>
#include <string>
#include <vector>

namespace ykdrive {

// How a read went: kOk with a value, or why there is none.
enum class ReadStatus { kOk, kNotFound, kFailed };

struct Reading {
    ReadStatus status = ReadStatus::kOk;
    std::wstring value;
    std::wstring error; // why, for kNotFound and kFailed

    static Reading Ok(std::wstring value) { return {ReadStatus::kOk, std::move(value), {}}; }
    static Reading NotFound(std::wstring why) {
        return {ReadStatus::kNotFound, {}, std::move(why)};
    }
    static Reading Failed(std::wstring why) { return {ReadStatus::kFailed, {}, std::move(why)}; }
};

// The visible-or-not top-level window with exactly this caption that is not a dialog box
// (a message box may carry the same caption), or null.
HWND FindMainWindow(const std::wstring& title);

// The first descendant of `parent` with this control id, or null.
HWND FindControl(HWND parent, int id);

std::wstring ClassNameOf(HWND window);
DWORD ProcessIdOf(HWND window);

// WM_GETTEXT through SendMessageTimeoutW, so a hung target cannot hang us.
std::optional<std::wstring> WindowText(HWND window);

// SendMessageTimeoutW with a 5 second limit; nullopt when the target did not answer.
std::optional<LRESULT> Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A block of memory inside the target process, released on every way out.
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, size_t size);
    ~RemoteBuffer();
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    bool Valid() const { return address_ != nullptr; }
    // The address as the target sees it, to put into a message or a structure.
    LPARAM Address(size_t offset = 0) const {
        return reinterpret_cast<LPARAM>(static_cast<char*>(address_) + offset);
    }
    bool Write(const void* data, size_t size, size_t offset = 0);
    bool Read(void* data, size_t size, size_t offset = 0) const;
    std::wstring ReadText(size_t offset, size_t maxChars) const;

private:
    HANDLE process_;
    void* address_;
    size_t size_;
};

// The process that owns `window`, opened for the remote buffer and for waiting on its end.
UniqueHandle OpenWindowProcess(HWND window);

Reading ReadStatusBarText(HWND statusBar);

// The two kinds of control whose items have captions: a list view's items, a tab control's tabs.
enum class ItemControl { kListView, kTab };

// Reads item captions through one buffer lent by the control's process.
class ItemCaptions {
public:
    ItemCaptions(HWND control, ItemControl kind);
    bool Valid() const { return process_.Valid() && buffer_.Valid(); }
    std::optional<std::wstring> Caption(int index);

private:
    HWND control_;
    ItemControl kind_;
    UniqueHandle process_;
    RemoteBuffer buffer_;
};

Reading ReadItemCaptions(HWND control, ItemControl kind);    // one caption per line
Reading ReadSelectedCaption(HWND control, ItemControl kind); // "INDEX CAPTION" or "none"
std::optional<RECT> TabItemRect(HWND tab, int index, HANDLE process);

// The message boxes (dialog class #32770) that the process of `owner` shows now.
std::vector<HWND> FindProcessDialogs(HWND owner);

// "\r\n" becomes "\n", so the output is plain text lines.
std::wstring NormalizeLineBreaks(const std::wstring& text);

} // namespace ykdrive
