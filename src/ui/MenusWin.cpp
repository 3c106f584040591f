// The native popup menu: the system's own, shown modally where it was asked for.
#include "ui/NativeWin.h"

NativePopupMenu::NativePopupMenu(const PopupMenuRequest& request) : menu_(CreatePopupMenu()) {
    if (menu_ == nullptr)
        return;
    UINT_PTR id = 1;
    for (const std::wstring& item : request.items)
        AppendMenuW(menu_, MF_STRING, id++, item.c_str());
}

NativePopupMenu::~NativePopupMenu() {
    if (menu_ != nullptr)
        DestroyMenu(menu_);
}

int NativePopupMenu::Track(HWND owner, TPoint at) const {
    if (menu_ == nullptr)
        return -1;
    // The chosen command comes back as the result, so nothing is posted to the window.
    const BOOL chosen =
        TrackPopupMenuEx(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                         at.x, at.y, owner, nullptr);
    return chosen > 0 ? static_cast<int>(chosen) - 1 : -1;
}
