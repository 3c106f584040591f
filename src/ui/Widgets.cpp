#include "ui/Widgets.h"

#include "ui/Form.h"

void TProgressBar::SetMin(int min) {
    min_ = min;
    if (max_ < min_)
        max_ = min_;
    SetPosition(position_);
    Changed(Aspect::Style);
}

void TProgressBar::SetMax(int max) {
    max_ = max < min_ ? min_ : max;
    SetPosition(position_);
    Changed(Aspect::Style);
}

void TProgressBar::SetPosition(int position) {
    const int clamped = position < min_ ? min_ : (position > max_ ? max_ : position);
    if (clamped == position_)
        return;
    position_ = clamped;
    Changed(Aspect::Position);
}

void TStatusBar::SetSimplePanel(bool simple) {
    simplePanel_ = simple;
    Changed(Aspect::Style);
}

void TStatusBar::SetSimpleText(std::wstring text) {
    // Every refresh sets the same text twice: mirroring it again would repaint at each tick.
    if (text == simpleText_)
        return;
    simpleText_ = std::move(text);
    Changed(Aspect::Text);
}

void TTimer::SetInterval(unsigned milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    if (enabled_) {
        ++starts_;
        Changed(Aspect::Enabled);
    }
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        ++starts_;
    Changed(Aspect::Enabled);
}

void TTimer::Tick() {
    if (!enabled_ || !OnTimer)
        return;
    Owner().Application().Dispatch([this] { OnTimer(this); });
}
