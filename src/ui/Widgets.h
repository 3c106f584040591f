// The small widgets: an image, a progress bar, a status bar and a timer.
#pragma once

#include "ui/Control.h"

// Shows one picture resource, stretched proportionally to fit and centred.
class TImage : public TControl {
  public:
    TImage(TForm& owner, TWinControl* parent, std::wstring name, int id, int resourceId)
        : TControl(owner, parent, std::move(name), id), resourceId_(resourceId) {}
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }
    int ResourceId() const { return resourceId_; }

  private:
    int resourceId_;
};

class TProgressBar : public TControl {
  public:
    using TControl::TControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    int Min() const { return min_; }
    int Max() const { return max_; }
    void SetMin(int min);
    void SetMax(int max);
    int Position() const { return position_; }
    // Kept inside the range, as the native bar does.
    void SetPosition(int position);

  private:
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

class TStatusBar : public TControl {
  public:
    using TControl::TControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    bool SimplePanel() const { return simplePanel_; }
    void SetSimplePanel(bool simple);
    const std::wstring& SimpleText() const { return simpleText_; }
    void SetSimpleText(std::wstring text);

  private:
    bool simplePanel_ = false;
    std::wstring simpleText_;
};

// Raises OnTimer every interval while enabled. Switching it off and on again restarts the
// interval; headless, a test delivers the ticks.
class TTimer : public TComponent {
  public:
    TTimer(TForm& owner, std::wstring name, int timerId)
        : TComponent(owner, std::move(name)), timerId_(timerId) {}
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    int TimerId() const { return timerId_; }
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // How often the interval was (re)started: each switch from off to on starts it afresh.
    int Starts() const { return starts_; }

    TNotifyEvent OnTimer;
    // One interval has elapsed: raises OnTimer through the dispatcher, only while enabled.
    void Tick();

  private:
    int timerId_;
    unsigned interval_ = 1000;
    bool enabled_ = true;
    int starts_ = 0;
};
