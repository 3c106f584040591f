// The notification-area icon's side of the main window: what a click on the icon asks for, the
// menu it opens and what each of its items runs, and the tip that names the listed drives. The
// menu reaches the window only through its controls, as the user would: it selects the drive in
// the list and presses the drive's button, so an eject from the menu is the button's eject.
#pragma once

#include "app/MainFormIds.h"
#include "core/DriveNames.h"
#include "ui/Buttons.h"
#include "ui/Form.h"
#include "ui/ListView.h"

#include <functional>
#include <string>
#include <vector>

// What an event of the icon asks the window for.
enum class TTrayRequest { None, ShowWindow, ShowMenu };
struct TTrayCallback {
    TTrayRequest request = TTrayRequest::None;
    TPoint at; // where the menu goes, in screen coordinates
};

// Reads one callback of an icon set to version 4: the event in the low word of lParam, the
// icon's number in its high word, and the point the event happened at in wParam (x in the low
// word, y in the high one, both signed: a monitor left of or above the main one has negative
// coordinates). A click or the keyboard's selection shows the window; the context menu (right
// click, the menu key) opens the menu; anything else, or another icon, asks for nothing.
TTrayCallback ReadTrayCallback(WPARAM wParam, LPARAM lParam, UINT iconId);

// The icon's tip: the window's title and the listed drives ("Yankstick: R:, S:"), in the 127
// characters the tip's field holds beside its terminating zero. Names that do not fit are left
// out whole, and an ellipsis says so.
std::wstring TrayTipText(const std::wstring& title, const DriveList& drives);

enum class TTrayCommand { None, SafeEject, ForceEject, Refresh, Show, Exit };

struct TTrayMenuItem {
    std::wstring caption; // with its access key; kMenuSeparator for a line
    TTrayCommand command = TTrayCommand::None;
    std::wstring drive; // the drive an eject item is for
    bool enabled = true;
};

// The menu for the drive list's captions, top to bottom: a safe and a force eject per drive,
// then "Refresh drives", "Show Yankstick" and "Exit". While busy, the ejects and the refresh
// are greyed; with no drive, one greyed "No drive to eject" stands for them.
std::vector<TTrayMenuItem> TrayMenuItems(const std::vector<std::wstring>& listCaptions, bool busy);

// The controls the menu works through.
struct TTrayControls {
    TListView& list;
    TSpeedButton& refresh;
    TSpeedButton& safeEject;
    TSpeedButton& forceEject;
};

class TTrayMenu {
  public:
    TTrayMenu(TForm& form, TTrayControls controls, std::function<bool()> isBusy);

    // The window's handler for the icon's callback message.
    void Callback(WPARAM wParam, LPARAM lParam);
    // Opens the menu at a point of the screen and runs the chosen item.
    void ShowMenu(TPoint at);
    // Runs one item as its control would: a drive no longer listed, or a control that is off
    // (the window became busy while the menu was open), runs nothing.
    void Run(const TTrayMenuItem& item);

  private:
    void Eject(const std::wstring& drive, TSpeedButton& button);

    TForm& form_;
    TTrayControls controls_;
    std::function<bool()> isBusy_;
};
