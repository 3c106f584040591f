// Visible widgets: a control has a caption, an enabled and a visible state, a font height and a
// place in its parent. A container (TWinControl) lays its children out the way the window
// framework does: top and bottom strips in order, then one child filling the rest.
#pragma once

#include "ui/Component.h"

#include <vector>

enum class TAlign { None, Top, Bottom, Client };

// Margins in design pixels (96 DPI).
struct TSpacing {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class TWinControl;

class TControl : public TComponent {
  public:
    // `parent` is null only for the form itself; `id` is the native control id.
    TControl(TForm& owner, TWinControl* parent, std::wstring name, int id);

    TWinControl* Parent() const { return parent_; }
    int Id() const { return id_; }

    const std::wstring& Caption() const { return caption_; }
    void SetCaption(std::wstring caption);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    // Character height of the font in design pixels; 0 takes the parent's.
    int FontHeight() const { return fontHeight_; }
    void SetFontHeight(int designPixels);
    int EffectiveFontHeight() const;

    // Where the layout puts the control: alignment, size and position at 96 DPI, and margins.
    TAlign align = TAlign::None;
    int designLeft = 0;
    int designTop = 0;
    int designWidth = 0;
    int designHeight = 0;
    TSpacing margins;

    // The laid-out place in pixels of the current DPI, relative to the parent's client area.
    const TRect& BoundsRect() const { return bounds_; }
    void SetBoundsRect(const TRect& bounds);

  protected:
    // The visible state has just changed from `wasVisible`.
    virtual void VisibleChanged(bool /*wasVisible*/) {}

  private:
    TWinControl* parent_;
    int id_;
    std::wstring caption_;
    bool enabled_ = true;
    bool visible_ = true;
    int fontHeight_ = 0;
    TRect bounds_;
};

class TWinControl : public TControl {
  public:
    using TControl::TControl;

    const std::vector<TControl*>& Controls() const { return controls_; }
    void InsertControl(TControl& child) { controls_.push_back(&child); }

    // Inner space kept free around the children, in design pixels.
    TSpacing padding;

    // Lays the children out inside this control's own client area at the given DPI, then lets
    // each container child do the same.
    void Realign(int dpi);

  protected:
    // The area the children share, in this control's client coordinates.
    virtual TRect ChildArea(int dpi) const;
    // Places the children in `area`; the default honours each child's alignment.
    virtual void ArrangeChildren(const TRect& area, int dpi);

  private:
    std::vector<TControl*> controls_;
};

// A plain container: the three panels and the pages of a page control are one.
class TPanelControl : public TWinControl {
  public:
    using TWinControl::TWinControl;
};

// Children left to right in their order, wrapping to the next row when a row is full.
class TFlowPanel : public TPanelControl {
  public:
    using TPanelControl::TPanelControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    int spacing = 0; // design pixels between two children

  protected:
    void ArrangeChildren(const TRect& area, int dpi) override;
};

// One row of cells: the first column has a fixed width, the second takes the rest; each child
// fills its cell, in order.
class TGridPanel : public TPanelControl {
  public:
    using TPanelControl::TPanelControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    int firstColumnWidth = 0; // design pixels

  protected:
    void ArrangeChildren(const TRect& area, int dpi) override;
};
