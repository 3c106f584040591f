#include "app/TrayMenu.h"

static_assert(kNotifyIconMessage == WM_APP + 100);

namespace {

// The tip's field holds 128 characters with the terminating zero.
constexpr std::size_t kTipLength = 127;
constexpr const wchar_t* kMoreDrives = L", \u2026";

std::vector<std::wstring> ListCaptions(const TListView& list) {
    std::vector<std::wstring> captions;
    for (int i = 0; i < list.Count(); ++i)
        captions.push_back(list.Item(i).Caption());
    return captions;
}

// The drive name a list caption starts with ("R:"), or nothing.
std::wstring CaptionDrive(const std::wstring& caption) {
    if (caption.size() < 2 || caption[1] != L':')
        return {};
    return caption.substr(0, 2);
}

// A list caption "R: - BACKUP [FAT32]" as the menu names the drive: "R: (BACKUP)", the name
// alone when the list shows no label. An "&" of the label is doubled, or the menu would take it
// for an access key.
std::wstring MenuDriveText(const std::wstring& caption, const std::wstring& drive) {
    const std::wstring separator = L" - ";
    if (caption.compare(2, separator.size(), separator) != 0)
        return drive;
    std::wstring label = caption.substr(2 + separator.size());
    const std::size_t fileSystem = label.rfind(L" [");
    if (fileSystem != std::wstring::npos && !label.empty() && label.back() == L']')
        label.erase(fileSystem);
    if (label.empty() || label == L"No label")
        return drive;
    std::wstring escaped;
    for (wchar_t c : label) {
        escaped += c;
        if (c == L'&')
            escaped += L'&';
    }
    return drive + L" (" + escaped + L")";
}

TTrayMenuItem Separator() {
    return {kMenuSeparator, TTrayCommand::None, {}, false};
}

} // namespace

TTrayCallback ReadTrayCallback(WPARAM wParam, LPARAM lParam, UINT iconId) {
    const auto event = static_cast<UINT>(static_cast<std::uintptr_t>(lParam) & 0xFFFFu);
    const auto icon = static_cast<UINT>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFFu);
    if (icon != iconId)
        return {};
    const TPoint at{static_cast<short>(wParam & 0xFFFFu),
                    static_cast<short>((wParam >> 16) & 0xFFFFu)};
    if (event == NIN_SELECT || event == NIN_KEYSELECT)
        return {TTrayRequest::ShowWindow, at};
    if (event == WM_CONTEXTMENU)
        return {TTrayRequest::ShowMenu, at};
    return {};
}

std::wstring TrayTipText(const std::wstring& title, const DriveList& drives) {
    std::wstring tip = title.substr(0, kTipLength);
    const std::wstring more = kMoreDrives;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::wstring next = (i == 0 ? L": " : L", ") + drives[i];
        // A name that is not the last one leaves room for the ellipsis that may follow it.
        const std::size_t room = i + 1 == drives.size() ? 0 : more.size();
        if (tip.size() + next.size() + room > kTipLength) {
            const std::wstring ending = i == 0 ? std::wstring(L": \u2026") : more;
            if (tip.size() + ending.size() <= kTipLength)
                tip += ending;
            break;
        }
        tip += next;
    }
    return tip;
}

std::vector<TTrayMenuItem> TrayMenuItems(const std::vector<std::wstring>& listCaptions, bool busy) {
    std::vector<TTrayMenuItem> items;
    for (const std::wstring& caption : listCaptions) {
        const std::wstring drive = CaptionDrive(caption);
        if (drive.empty())
            continue;
        const std::wstring text = MenuDriveText(caption, drive);
        items.push_back({L"&Safe eject " + text, TTrayCommand::SafeEject, drive, !busy});
        items.push_back({L"&Force eject " + text, TTrayCommand::ForceEject, drive, !busy});
    }
    if (items.empty())
        items.push_back({L"No drive to eject", TTrayCommand::None, {}, false});
    items.push_back(Separator());
    items.push_back({L"&Refresh drives", TTrayCommand::Refresh, {}, !busy});
    items.push_back({L"S&how Yankstick", TTrayCommand::Show, {}, true});
    items.push_back(Separator());
    items.push_back({L"E&xit", TTrayCommand::Exit, {}, true});
    return items;
}

TTrayMenu::TTrayMenu(TForm& form, TTrayControls controls, std::function<bool()> isBusy)
    : form_(form), controls_(controls), isBusy_(std::move(isBusy)) {}

void TTrayMenu::Callback(WPARAM wParam, LPARAM lParam) {
    const TTrayCallback callback = ReadTrayCallback(wParam, lParam, kNotifyIconId);
    if (callback.request == TTrayRequest::ShowWindow)
        form_.BringToFront();
    else if (callback.request == TTrayRequest::ShowMenu)
        ShowMenu(callback.at);
}

void TTrayMenu::ShowMenu(TPoint at) {
    const std::vector<TTrayMenuItem> items = TrayMenuItems(ListCaptions(controls_.list), isBusy_());
    PopupMenuRequest request;
    request.at = at;
    request.foreground = true;
    for (const TTrayMenuItem& item : items) {
        request.items.push_back(item.caption);
        request.enabled.push_back(item.enabled);
    }
    const int chosen = form_.Application().PopupMenu(request);
    // The menu runs its own loop: the window may have been closed, or the session ended, while
    // it was open. Nothing is run then.
    if (chosen < 0 || form_.Application().Terminated() || form_.Destroyed())
        return;
    Run(items[static_cast<std::size_t>(chosen)]);
}

void TTrayMenu::Run(const TTrayMenuItem& item) {
    switch (item.command) {
    case TTrayCommand::SafeEject:
        Eject(item.drive, controls_.safeEject);
        return;
    case TTrayCommand::ForceEject:
        Eject(item.drive, controls_.forceEject);
        return;
    case TTrayCommand::Refresh:
        controls_.refresh.Click();
        return;
    case TTrayCommand::Show:
        form_.BringToFront();
        return;
    case TTrayCommand::Exit:
        form_.Close();
        return;
    case TTrayCommand::None:
        return;
    }
}

void TTrayMenu::Eject(const std::wstring& drive, TSpeedButton& button) {
    // The list may have changed while the menu was open (a tick, a stick pulled): the drive is
    // looked up again by its name.
    if (isBusy_())
        return;
    const std::vector<std::wstring> captions = ListCaptions(controls_.list);
    for (std::size_t i = 0; i < captions.size(); ++i) {
        if (CaptionDrive(captions[i]) == drive) {
            controls_.list.ClickItem(static_cast<int>(i));
            button.Click();
            return;
        }
    }
}
