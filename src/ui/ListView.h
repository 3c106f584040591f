// A list view in icon view: items with a caption and an image, at most one selected.
#pragma once

#include "ui/Control.h"

#include <memory>

class TImageList;
class TListView;

class TListItem {
  public:
    TListItem(TListView& owner, unsigned serial) : owner_(&owner), serial_(serial) {}

    const std::wstring& Caption() const { return caption_; }
    void SetCaption(std::wstring caption);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    int Index() const;
    bool Selected() const;
    void SetSelected(bool selected);
    // Each item ever created gets its own number, so a rebuild is visible as new numbers.
    unsigned Serial() const { return serial_; }

  private:
    TListView* owner_;
    unsigned serial_;
    std::wstring caption_;
    int imageIndex_ = -1;
};

enum class TViewStyle { Icon, List, Report };
using TLVSelectItemEvent = std::function<void(TObject* sender, TListItem* item, bool selected)>;
// A context menu is asked for: `at` is where it goes on the screen (at the mouse, or beside the
// selected item when it was asked for from the keyboard).
using TContextPopupEvent = std::function<void(TObject* sender, TPoint at)>;

class TListView : public TControl {
  public:
    using TControl::TControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    // Settings of the list as a whole; FormCreate sets them, the native half mirrors them.
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return readOnly_; }
    void SetHideSelection(bool hide);
    bool HideSelection() const { return hideSelection_; }
    void SetViewStyle(TViewStyle style);
    TViewStyle ViewStyle() const { return viewStyle_; }
    void SetLargeImages(TImageList* images);
    TImageList* LargeImages() const { return largeImages_; }
    void SetSmallImages(TImageList* images);
    TImageList* SmallImages() const { return smallImages_; }
    bool multiSelect = false; // one item selected at most

    // The item collection. Between BeginUpdate and EndUpdate the native control is not
    // touched; EndUpdate repaints it once.
    int Count() const { return static_cast<int>(items_.size()); }
    TListItem& Item(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
    TListItem& Add();
    void Clear();
    void BeginUpdate() { ++updating_; }
    void EndUpdate();
    bool Updating() const { return updating_ > 0; }

    // The selected item, or null; selecting raises OnSelectItem for the item that loses the
    // selection and then for the one that gains it, whoever made the change.
    TListItem* Selected() const;
    void SetSelected(TListItem* item);
    TListItem* ItemFocused() const;
    void SetItemFocused(TListItem* item);

    TLVSelectItemEvent OnSelectItem;
    TContextPopupEvent OnContextPopup;

    // What a user's click does: on an item selects it, on empty space clears the selection.
    void ClickItem(int index);
    void ClickEmptySpace();
    // A right click on an item selects it, then asks for the context menu there.
    void RightClickItem(int index, TPoint at);
    // The menu key or Shift+F10 (and, natively, the end of a right click): raises
    // OnContextPopup through the dispatcher, only while the list is enabled.
    void ContextPopup(TPoint at);

    // For TListItem and the native half.
    int IndexOf(const TListItem* item) const;
    void ItemChanged();
    int SelectedIndex() const { return selected_; }
    int FocusedIndex() const { return focused_; }

  private:
    void SelectIndex(int index);
    void Notify(Aspect what);

    std::vector<std::unique_ptr<TListItem>> items_;
    unsigned nextSerial_ = 1;
    int selected_ = -1;
    int focused_ = -1;
    int updating_ = 0;
    bool itemsDirty_ = false;
    bool readOnly_ = false;
    bool hideSelection_ = true;
    TViewStyle viewStyle_ = TViewStyle::Icon;
    TImageList* largeImages_ = nullptr;
    TImageList* smallImages_ = nullptr;
};
