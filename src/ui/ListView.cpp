#include "ui/ListView.h"

#include "ui/Form.h"

void TListItem::SetCaption(std::wstring caption) {
    caption_ = std::move(caption);
    owner_->ItemChanged();
}

void TListItem::SetImageIndex(int index) {
    imageIndex_ = index;
    owner_->ItemChanged();
}

int TListItem::Index() const {
    return owner_->IndexOf(this);
}

bool TListItem::Selected() const {
    return owner_->Selected() == this;
}

void TListItem::SetSelected(bool selected) {
    if (selected)
        owner_->SetSelected(this);
    else if (Selected())
        owner_->SetSelected(nullptr);
}

void TListView::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    Changed(Aspect::Style);
}

void TListView::SetHideSelection(bool hide) {
    hideSelection_ = hide;
    Changed(Aspect::Style);
}

void TListView::SetViewStyle(TViewStyle style) {
    viewStyle_ = style;
    Changed(Aspect::Style);
}

void TListView::SetLargeImages(TImageList* images) {
    largeImages_ = images;
    Changed(Aspect::Style);
}

void TListView::SetSmallImages(TImageList* images) {
    smallImages_ = images;
    Changed(Aspect::Style);
}

TListItem& TListView::Add() {
    items_.push_back(std::make_unique<TListItem>(*this, nextSerial_++));
    ItemChanged();
    return *items_.back();
}

void TListView::Clear() {
    // Removing the items drops the selection without a selection event, like the native list.
    items_.clear();
    selected_ = -1;
    focused_ = -1;
    ItemChanged();
}

void TListView::EndUpdate() {
    if (updating_ > 0 && --updating_ == 0 && itemsDirty_) {
        itemsDirty_ = false;
        Changed(Aspect::Items);
    }
}

void TListView::ItemChanged() {
    if (updating_ > 0)
        itemsDirty_ = true;
    else
        Changed(Aspect::Items);
}

void TListView::Notify(Aspect what) {
    if (updating_ == 0)
        Changed(what);
}

int TListView::IndexOf(const TListItem* item) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == item)
            return static_cast<int>(i);
    }
    return -1;
}

TListItem* TListView::Selected() const {
    return selected_ >= 0 ? &Item(selected_) : nullptr;
}

TListItem* TListView::ItemFocused() const {
    return focused_ >= 0 ? &Item(focused_) : nullptr;
}

void TListView::SetSelected(TListItem* item) {
    SelectIndex(item != nullptr ? IndexOf(item) : -1);
}

void TListView::SetItemFocused(TListItem* item) {
    focused_ = item != nullptr ? IndexOf(item) : -1;
    Notify(Aspect::Selection);
}

void TListView::SelectIndex(int index) {
    if (index == selected_)
        return;
    const int previous = selected_;
    selected_ = index;
    Notify(Aspect::Selection);
    if (previous >= 0 && previous < Count() && OnSelectItem)
        OnSelectItem(this, &Item(previous), false);
    if (index >= 0 && OnSelectItem)
        OnSelectItem(this, &Item(index), true);
}

void TListView::ClickItem(int index) {
    if (!Enabled() || index < 0 || index >= Count())
        return;
    Owner().Application().Dispatch([this, index] {
        focused_ = index;
        SelectIndex(index);
    });
}

void TListView::ClickEmptySpace() {
    if (!Enabled())
        return;
    Owner().Application().Dispatch([this] { SelectIndex(-1); });
}

void TListView::RightClickItem(int index, TPoint at) {
    if (!Enabled() || index < 0 || index >= Count())
        return;
    ClickItem(index);
    ContextPopup(at);
}

void TListView::ContextPopup(TPoint at) {
    if (!Enabled() || !OnContextPopup)
        return;
    Owner().Application().Dispatch([this, at] { OnContextPopup(this, at); });
}
