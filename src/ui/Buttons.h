// Speed buttons (a picture from an image list beside the caption) and check boxes.
#pragma once

#include "ui/Control.h"

class TImageList;

class TSpeedButton : public TControl {
  public:
    using TControl::TControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    TImageList* images = nullptr;
    int imageIndex = -1;

    TNotifyEvent OnClick;
    // A user's press: nothing while disabled, otherwise the click event through the
    // dispatcher, so an error in the handler reaches the standard handler.
    void Click();
};

class TCheckBox : public TControl {
  public:
    using TControl::TControl;
    void Accept(WidgetVisitor& visitor) override { visitor.Visit(*this); }

    bool Checked() const { return checked_; }
    // A change of the ticked state raises OnClick, also when the program makes it.
    void SetChecked(bool checked);
    // Shows a state read from storage without raising OnClick: nothing changed that the click
    // handler would need to act on.
    void LoadChecked(bool checked);

    TNotifyEvent OnClick;
    // A user's click toggles the box (nothing while disabled).
    void Click();
    // A state set from outside the program (BM_SETCHECK from another process, an accessibility
    // tool): taken like a click, so a disabled box ignores it. The boxes are disabled while an
    // operation runs, and an option must not change, nor the file be saved, in its middle.
    void SetCheckedFromOutside(bool checked);

  private:
    bool checked_ = false;
};
