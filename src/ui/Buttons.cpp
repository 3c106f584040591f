#include "ui/Buttons.h"

#include "ui/Form.h"

void TSpeedButton::Click() {
    if (!Enabled() || !OnClick)
        return;
    Owner().Application().Dispatch([this] { OnClick(this); });
}

void TCheckBox::SetChecked(bool checked) {
    if (checked == checked_)
        return;
    LoadChecked(checked);
    if (OnClick)
        OnClick(this);
}

void TCheckBox::LoadChecked(bool checked) {
    if (checked == checked_)
        return;
    checked_ = checked;
    Changed(Aspect::Checked);
}

void TCheckBox::Click() {
    if (!Enabled())
        return;
    Owner().Application().Dispatch([this] { SetChecked(!checked_); });
}

void TCheckBox::SetCheckedFromOutside(bool checked) {
    if (!Enabled())
        return;
    Owner().Application().Dispatch([this, checked] { SetChecked(checked); });
}
