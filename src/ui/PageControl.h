// A page control: a row of tabs, one page shown at a time.
#pragma once

#include "ui/Control.h"

#include <functional>

class TTabSheet : public TPanelControl {
  public:
    TTabSheet(TForm& owner, TPageControl& pageControl, std::wstring name, int id);
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }
    TPageControl& PageControl() const { return *pageControl_; }

  private:
    TPageControl* pageControl_;
};

class TPageControl : public TWinControl {
  public:
    using TWinControl::TWinControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    // Tab height in design pixels; tabs may wrap to several rows.
    int tabHeight = 0;
    bool multiLine = false;

    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet& Page(int index) const { return *pages_.at(static_cast<std::size_t>(index)); }
    void AddPage(TTabSheet& page) { pages_.push_back(&page); }

    TTabSheet* ActivePage() const;
    int ActivePageIndex() const { return active_; }
    void SetActivePage(const TTabSheet& page);
    void SetActivePageIndex(int index);

    // The native half knows where its tab rows end; headless, one row of tabs is assumed.
    std::function<TRect(const TRect& client)> displayRectProvider;

    TNotifyEvent OnChange; // the user switched pages

    // The user picked a tab (mouse or keyboard).
    void SelectPageByUser(int index);

  protected:
    TRect ChildArea(int dpi) const override;
    void ArrangeChildren(const TRect& area, int dpi) override;

  private:
    std::vector<TTabSheet*> pages_;
    int active_ = -1;
};
