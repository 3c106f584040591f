#include "ui/PageControl.h"

#include "ui/Form.h"

#include <algorithm>

TTabSheet::TTabSheet(TForm& owner, TPageControl& pageControl, std::wstring name, int id)
    : TPanelControl(owner, &pageControl, std::move(name), id), pageControl_(&pageControl) {
    pageControl.AddPage(*this);
    if (pageControl.ActivePage() == nullptr)
        pageControl.SetActivePage(*this);
    else
        SetVisible(false);
}

TTabSheet* TPageControl::ActivePage() const {
    return active_ >= 0 && active_ < PageCount() ? pages_[static_cast<std::size_t>(active_)]
                                                 : nullptr;
}

void TPageControl::SetActivePage(const TTabSheet& page) {
    for (int i = 0; i < PageCount(); ++i) {
        if (pages_[static_cast<std::size_t>(i)] == &page)
            SetActivePageIndex(i);
    }
}

void TPageControl::SetActivePageIndex(int index) {
    if (index < 0 || index >= PageCount() || index == active_)
        return;
    active_ = index;
    for (int i = 0; i < PageCount(); ++i)
        Page(i).SetVisible(i == active_);
    Changed(Aspect::Selection);
}

void TPageControl::SelectPageByUser(int index) {
    if (!Enabled() || index == active_ || index < 0 || index >= PageCount())
        return;
    SetActivePageIndex(index);
    if (OnChange)
        Owner().Application().Dispatch([this] { OnChange(this); });
}

TRect TPageControl::ChildArea(int dpi) const {
    const TRect client{0, 0, BoundsRect().Width(), BoundsRect().Height()};
    if (displayRectProvider)
        return displayRectProvider(client);
    TRect area = client;
    area.top = std::min(area.bottom, area.top + ScaleToDpi(tabHeight, dpi));
    return area;
}

void TPageControl::ArrangeChildren(const TRect& area, int) {
    // Every page covers the whole display area; only the active one is visible.
    for (TTabSheet* page : pages_)
        page->SetBoundsRect(area);
}
