// The native popup menu: the system's own, shown modally where it was asked for.
#include "ui/NativeWin.h"

NativePopupMenu::NativePopupMenu(const PopupMenuRequest& request)
    : menu_(CreatePopupMenu()), foreground_(request.foreground) {
    if (menu_ == nullptr)
        return;
    UINT_PTR id = 1;
    for (const std::wstring& item : request.items) {
        const int index = static_cast<int>(id - 1);
        if (item == kMenuSeparator)
            AppendMenuW(menu_, MF_SEPARATOR, id++, nullptr);
        else
            AppendMenuW(menu_, MF_STRING | (request.Choosable(index) ? MF_ENABLED : MF_GRAYED),
                        id++, item.c_str());
    }
}

NativePopupMenu::~NativePopupMenu() {
    if (menu_ != nullptr)
        DestroyMenu(menu_);
}

int NativePopupMenu::Track(HWND owner, TPoint at) const {
    if (menu_ == nullptr)
        return -1;
    // A menu of the notification area closes on a click elsewhere only when its owner is the
    // foreground window; the message posted after it lets the next click reach the icon again.
    if (foreground_ && owner != nullptr)
        SetForegroundWindow(owner);
    // The chosen command comes back as the result, so nothing is posted to the window.
    const BOOL chosen =
        TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                         at.x, at.y, owner, nullptr);
    if (foreground_ && owner != nullptr)
        PostMessageW(owner, WM_NULL, 0, 0);
    return chosen > 0 ? static_cast<int>(chosen) - 1 : -1;
}
