// The native list view: a system list view in icon view. We draw each item ourselves (custom
// draw) so the selection reads well on the dark background; hit testing, keyboard and the
// standard messages stay the system's.
#include "ui/NativeWin.h"

#include "ui/ImageList.h"
#include "ui/ListView.h"

#include <algorithm>

namespace {

class ListViewPeer : public ControlPeer {
  public:
    ListViewPeer(NativeHost& host, TListView& list, HWND window)
        : ControlPeer(host, list, window), list_(&list) {}

    void Update(Aspect what) override {
        ControlPeer::Update(what);
        switch (what) {
        case Aspect::Style:
            ApplyStyle();
            break;
        case Aspect::Items:
            ApplyItems();
            break;
        case Aspect::Selection:
            ApplySelection();
            break;
        case Aspect::Enabled:
            ApplyColors();
            break;
        default:
            break;
        }
    }

    void OnDpiChanged() override {
        ControlPeer::OnDpiChanged();
        ApplyStyle();
    }

    void ApplyColors() {
        const COLORREF back = Theme::kField;
        SendMessageW(Window(), LVM_SETBKCOLOR, 0, static_cast<LPARAM>(back));
        SendMessageW(Window(), LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(back));
        SendMessageW(Window(), LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(Theme::kText));
        InvalidateRect(Window(), nullptr, TRUE);
    }

    void ApplyStyle() {
        LONG_PTR style = GetWindowLongPtrW(Window(), GWL_STYLE);
        style &= ~static_cast<LONG_PTR>(LVS_TYPEMASK | LVS_EDITLABELS | LVS_SHOWSELALWAYS |
                                        LVS_SINGLESEL);
        switch (list_->ViewStyle()) {
        case TViewStyle::Icon:
            style |= LVS_ICON;
            break;
        case TViewStyle::List:
            style |= LVS_LIST;
            break;
        case TViewStyle::Report:
            style |= LVS_REPORT;
            break;
        }
        if (!list_->ReadOnly())
            style |= LVS_EDITLABELS;
        if (!list_->HideSelection())
            style |= LVS_SHOWSELALWAYS;
        if (!list_->multiSelect)
            style |= LVS_SINGLESEL;
        // The host owns the native image lists (one may serve as both the large and the small
        // images): the control must never destroy them.
        style |= LVS_SHAREIMAGELISTS;
        SetWindowLongPtrW(Window(), GWL_STYLE, style);
        if (list_->LargeImages() != nullptr)
            SendMessageW(Window(), LVM_SETIMAGELIST, LVSIL_NORMAL,
                         reinterpret_cast<LPARAM>(Host().ImageList(*list_->LargeImages())));
        if (list_->SmallImages() != nullptr)
            SendMessageW(Window(), LVM_SETIMAGELIST, LVSIL_SMALL,
                         reinterpret_cast<LPARAM>(Host().ImageList(*list_->SmallImages())));
        // Room for a drive's whole caption under its picture.
        const int dpi = Host().Dpi();
        SendMessageW(Window(), LVM_SETICONSPACING, 0,
                     MAKELPARAM(ScaleToDpi(176, dpi), ScaleToDpi(84, dpi)));
        ApplyColors();
    }

    void ApplyItems() {
        syncing_ = true;
        SendMessageW(Window(), WM_SETREDRAW, FALSE, 0);
        SendMessageW(Window(), LVM_DELETEALLITEMS, 0, 0);
        for (int i = 0; i < list_->Count(); ++i) {
            const TListItem& source = list_->Item(i);
            std::wstring caption = source.Caption();
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_IMAGE;
            item.iItem = i;
            item.pszText = caption.data();
            item.iImage = source.ImageIndex();
            SendMessageW(Window(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        syncing_ = false;
        ApplySelection();
        SendMessageW(Window(), WM_SETREDRAW, TRUE, 0);
        InvalidateRect(Window(), nullptr, TRUE);
    }

    void ApplySelection() {
        syncing_ = true;
        for (int i = 0; i < list_->Count(); ++i) {
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            state.state = (i == list_->SelectedIndex() ? LVIS_SELECTED : 0u) |
                          (i == list_->FocusedIndex() ? LVIS_FOCUSED : 0u);
            SendMessageW(Window(), LVM_SETITEMSTATE, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&state));
        }
        syncing_ = false;
    }

    bool OnNotify(NMHDR* header, LRESULT& result) override {
        switch (header->code) {
        case LVN_ITEMCHANGED: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
            if (syncing_ || (change->uChanged & LVIF_STATE) == 0 ||
                ((change->uNewState ^ change->uOldState) & LVIS_SELECTED) == 0)
                return false;
            // The user changed the selection: the widget follows and raises its event.
            const int selected = static_cast<int>(
                SendMessageW(Window(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            if (selected != list_->SelectedIndex()) {
                if (selected < 0)
                    list_->ClickEmptySpace();
                else
                    list_->ClickItem(selected);
            }
            result = 0;
            return true;
        }
        case LVN_BEGINLABELEDITW:
            result = list_->ReadOnly() ? TRUE : FALSE;
            return true;
        case NM_CUSTOMDRAW:
            result = CustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(header));
            return true;
        default:
            return false;
        }
    }

    bool OnContextMenu(LPARAM lParam) override {
        list_->ContextPopup(lParam == -1 ? KeyboardMenuPoint()
                                         : TPoint{static_cast<short>(LOWORD(lParam)),
                                                  static_cast<short>(HIWORD(lParam))});
        return true;
    }

    // From the keyboard the menu goes beside the selected item (below its picture), or at the
    // list's top-left corner when nothing is selected.
    TPoint KeyboardMenuPoint() const {
        POINT point{0, 0};
        const int selected = static_cast<int>(
            SendMessageW(Window(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        RECT icon{LVIR_ICON, 0, 0, 0};
        if (selected >= 0 && SendMessageW(Window(), LVM_GETITEMRECT, static_cast<WPARAM>(selected),
                                          reinterpret_cast<LPARAM>(&icon)) != 0)
            point = {(icon.left + icon.right) / 2, icon.bottom};
        ClientToScreen(Window(), &point);
        return {point.x, point.y};
    }

    LRESULT CustomDraw(NMLVCUSTOMDRAW& draw) {
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (draw.nmcd.dwDrawStage != CDDS_ITEMPREPAINT)
            return CDRF_DODEFAULT;
        const int index = static_cast<int>(draw.nmcd.dwItemSpec);
        if (index < 0 || index >= list_->Count())
            return CDRF_DODEFAULT;
        HDC dc = draw.nmcd.hdc;
        const int dpi = Host().Dpi();
        RECT bounds{LVIR_BOUNDS, 0, 0, 0};
        RECT icon{LVIR_ICON, 0, 0, 0};
        SendMessageW(Window(), LVM_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&bounds));
        SendMessageW(Window(), LVM_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&icon));
        const bool enabled = list_->Enabled();
        const bool selected = index == list_->SelectedIndex();
        RECT cell = bounds;
        InflateRect(&cell, -ScaleToDpi(2, dpi), -ScaleToDpi(2, dpi));
        FillSolid(dc, bounds, Theme::kField);
        if (selected) {
            FillRounded(dc, cell, ScaleToDpi(8, dpi),
                        enabled ? Theme::kSelection : Theme::kSelectionDim,
                        enabled ? Theme::kAccent : Theme::kBorder);
        }
        const TListItem& item = list_->Item(index);
        const TImageList* images = list_->LargeImages();
        if (images != nullptr && item.ImageIndex() >= 0) {
            const int size = images->PixelSize(dpi);
            const int x = (icon.left + icon.right - size) / 2;
            const int y = static_cast<int>(icon.top) +
                          std::max(0, static_cast<int>(icon.bottom - icon.top - size) / 2);
            DrawListImage(dc, Host().ImageList(*images), item.ImageIndex(), x, y, enabled);
        }
        RECT label{cell.left + ScaleToDpi(4, dpi), icon.bottom + ScaleToDpi(2, dpi),
                   cell.right - ScaleToDpi(4, dpi), cell.bottom};
        HGDIOBJ oldFont = SelectObject(dc, Host().Font(list_->EffectiveFontHeight()));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, enabled ? Theme::kText : Theme::kTextDisabled);
        const std::wstring& caption = item.Caption();
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &label,
                  DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS | DT_NOPREFIX | DT_EDITCONTROL);
        SelectObject(dc, oldFont);
        return CDRF_SKIPDEFAULT;
    }

  private:
    TListView* list_;
    bool syncing_ = false;
};

} // namespace

void CreateListViewPeer(NativeHost& host, TListView& list) {
    HWND window = CreateChild(host, list, WC_LISTVIEWW,
                              WS_TABSTOP | LVS_ICON | LVS_AUTOARRANGE | LVS_SINGLESEL |
                                  LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS);
    SendMessageW(window, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
    auto peer = std::make_unique<ListViewPeer>(host, list, window);
    peer->ApplyStyle();
    peer->ApplyItems();
    host.Register(list, *peer);
    list.AttachPeer(std::move(peer));
}
