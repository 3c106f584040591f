#include "ui/Control.h"

#include <algorithm>

TControl::TControl(TForm& owner, TWinControl* parent, std::wstring name, int id)
    : TComponent(owner, std::move(name)), parent_(parent), id_(id) {
    if (parent_ != nullptr)
        parent_->InsertControl(*this);
}

void TControl::SetCaption(std::wstring caption) {
    if (caption == caption_)
        return;
    caption_ = std::move(caption);
    Changed(Aspect::Caption);
}

void TControl::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Changed(Aspect::Enabled);
}

void TControl::SetVisible(bool visible) {
    if (visible == visible_)
        return;
    visible_ = visible;
    Changed(Aspect::Visible);
    VisibleChanged(!visible);
}

void TControl::SetFontHeight(int designPixels) {
    if (designPixels == fontHeight_)
        return;
    fontHeight_ = designPixels;
    Changed(Aspect::Font);
}

int TControl::EffectiveFontHeight() const {
    for (const TControl* c = this; c != nullptr; c = c->parent_) {
        if (c->fontHeight_ > 0)
            return c->fontHeight_;
    }
    return 12;
}

void TControl::SetBoundsRect(const TRect& bounds) {
    if (bounds == bounds_)
        return;
    bounds_ = bounds;
    Changed(Aspect::Bounds);
}

void TWinControl::Realign(int dpi) {
    ArrangeChildren(ChildArea(dpi), dpi);
    for (TControl* child : controls_) {
        if (auto* container = dynamic_cast<TWinControl*>(child))
            container->Realign(dpi);
    }
}

TRect TWinControl::ChildArea(int dpi) const {
    const TRect& own = BoundsRect();
    TRect area{ScaleToDpi(padding.left, dpi), ScaleToDpi(padding.top, dpi),
               own.Width() - ScaleToDpi(padding.right, dpi),
               own.Height() - ScaleToDpi(padding.bottom, dpi)};
    area.right = std::max(area.left, area.right);
    area.bottom = std::max(area.top, area.bottom);
    return area;
}

namespace {

// The rectangle minus a child's margins, never inverted.
TRect Inset(const TRect& r, const TSpacing& m, int dpi) {
    TRect out{r.left + ScaleToDpi(m.left, dpi), r.top + ScaleToDpi(m.top, dpi),
              r.right - ScaleToDpi(m.right, dpi), r.bottom - ScaleToDpi(m.bottom, dpi)};
    out.right = std::max(out.left, out.right);
    out.bottom = std::max(out.top, out.bottom);
    return out;
}

} // namespace

void TWinControl::ArrangeChildren(const TRect& area, int dpi) {
    TRect rest = area;
    // The framework's order: top strips, then bottom strips, then the client filler.
    for (TAlign pass : {TAlign::Top, TAlign::Bottom}) {
        for (TControl* child : controls_) {
            if (!child->Visible() || child->align != pass)
                continue;
            // Scaled part by part, so the control keeps exactly its own scaled height.
            const int h = ScaleToDpi(child->designHeight, dpi) +
                          ScaleToDpi(child->margins.top, dpi) +
                          ScaleToDpi(child->margins.bottom, dpi);
            const int take = std::min(h, rest.Height());
            TRect strip = rest;
            if (pass == TAlign::Top) {
                strip.bottom = rest.top + take;
                rest.top += take;
            } else {
                strip.top = rest.bottom - take;
                rest.bottom -= take;
            }
            child->SetBoundsRect(Inset(strip, child->margins, dpi));
        }
    }
    for (TControl* child : controls_) {
        if (!child->Visible())
            continue;
        if (child->align == TAlign::Client) {
            child->SetBoundsRect(Inset(rest, child->margins, dpi));
        } else if (child->align == TAlign::None) {
            const int left = area.left + ScaleToDpi(child->designLeft, dpi);
            const int top = area.top + ScaleToDpi(child->designTop, dpi);
            child->SetBoundsRect({left, top, left + ScaleToDpi(child->designWidth, dpi),
                                  top + ScaleToDpi(child->designHeight, dpi)});
        }
    }
}

void TFlowPanel::ArrangeChildren(const TRect& area, int dpi) {
    const int gap = ScaleToDpi(spacing, dpi);
    int x = area.left;
    int y = area.top;
    int rowHeight = 0;
    for (TControl* child : Controls()) {
        if (!child->Visible())
            continue;
        const int w = ScaleToDpi(child->designWidth, dpi);
        const int h = ScaleToDpi(child->designHeight, dpi);
        if (x > area.left && x + w > area.right) {
            x = area.left;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        child->SetBoundsRect({x, y, x + w, y + h});
        x += w + gap;
        rowHeight = std::max(rowHeight, h);
    }
}

void TGridPanel::ArrangeChildren(const TRect& area, int dpi) {
    const int split = std::min(area.right, area.left + ScaleToDpi(firstColumnWidth, dpi));
    const TRect cells[2] = {{area.left, area.top, split, area.bottom},
                            {split, area.top, area.right, area.bottom}};
    std::size_t cell = 0;
    for (TControl* child : Controls()) {
        if (cell == 2)
            break;
        if (!child->Visible())
            continue;
        child->SetBoundsRect(Inset(cells[cell++], child->margins, dpi));
    }
}
