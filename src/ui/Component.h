// The roots of the widget layer: every widget keeps its state in memory and, once the window
// exists, mirrors it to a native control through a peer. Without a window there is no peer and
// the widget is pure state, which is how the main window runs headless in the host tests.
#pragma once

#include "platform/Win32Types.h"

#include <functional>
#include <memory>
#include <string>

// A rectangle in pixels, relative to the parent's client area.
struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const TRect&) const = default;
};

// A point in pixels; where a context menu is asked for, in screen coordinates.
struct TPoint {
    int x = 0;
    int y = 0;
    bool operator==(const TPoint&) const = default;
};

// Sizes are designed at 96 DPI and scaled to the monitor's DPI, rounding to nearest.
constexpr int kDesignDpi = 96;
inline int ScaleToDpi(int designPixels, int dpi) {
    const long long scaled = static_cast<long long>(designPixels) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + kDesignDpi / 2) / kDesignDpi
                                        : -((-scaled + kDesignDpi / 2) / kDesignDpi));
}

// Which part of a widget's state changed, so that its native control can follow.
enum class Aspect {
    Caption,
    Enabled,
    Visible,
    Checked,
    Items,
    Selection,
    Position,
    Text,
    Bounds,
    Style,
    Font,
    Message,
    Activation // a form is to come to the front
};

// The native half of a widget (Windows only). It reads the widget's state when told to.
class NativePeer {
  public:
    virtual ~NativePeer() = default;
    virtual void Update(Aspect what) = 0;
};

class TForm;
class TPageControl;
class TTabSheet;
class TFlowPanel;
class TGridPanel;
class TListView;
class TSpeedButton;
class TCheckBox;
class TMemo;
class TImage;
class TProgressBar;
class TStatusBar;
class TTimer;
class TImageList;

// Lets the native half create one peer per kind of widget without the state half knowing it.
class WidgetVisitor {
  public:
    virtual ~WidgetVisitor() = default;
    virtual void Visit(TForm&) = 0;
    virtual void Visit(TPageControl&) = 0;
    virtual void Visit(TTabSheet&) = 0;
    virtual void Visit(TFlowPanel&) = 0;
    virtual void Visit(TGridPanel&) = 0;
    virtual void Visit(TListView&) = 0;
    virtual void Visit(TSpeedButton&) = 0;
    virtual void Visit(TCheckBox&) = 0;
    virtual void Visit(TMemo&) = 0;
    virtual void Visit(TImage&) = 0;
    virtual void Visit(TProgressBar&) = 0;
    virtual void Visit(TStatusBar&) = 0;
    virtual void Visit(TTimer&) = 0;
    virtual void Visit(TImageList&) = 0;
};

class TObject {
  public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Anything a form owns: a control, a timer or an image list.
class TComponent : public TObject {
  public:
    // Registers itself with its owner (the form owns itself).
    TComponent(TForm& owner, std::wstring name);

    const std::wstring& Name() const { return name_; }
    TForm& Owner() const { return *owner_; }

    virtual void Accept(WidgetVisitor& visitor) = 0;

    void AttachPeer(std::unique_ptr<NativePeer> peer) { peer_ = std::move(peer); }
    NativePeer* Peer() const { return peer_.get(); }

  protected:
    void Changed(Aspect what) {
        if (peer_)
            peer_->Update(what);
    }

  private:
    TForm* owner_;
    std::wstring name_;
    std::unique_ptr<NativePeer> peer_;
};
