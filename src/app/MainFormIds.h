// Control identifiers of the main window. Outside tools (the end-to-end tests) find each
// control by its id under the top-level window titled "Yankstick".
#pragma once

enum MainFormControlId : int {
    kIdStatusBar1 = 100,
    kIdPageControl1 = 101,
    kIdTabSheet1 = 102, // "Drives"
    kIdTabSheet2 = 103, // "Settings"
    kIdTabSheet3 = 104, // "Info"
    kIdListView1 = 110,
    kIdFlowPanel1 = 111,
    kIdBtnRefreshDrives = 112,
    kIdBtnForceEject = 113,
    kIdBtnEjectSafe = 114,
    kIdPbStatus = 115,
    kIdChkConfirmForceActions = 120,
    kIdChkForceCloseAnyway = 121,
    kIdChkUnmountDisks = 122,
    kIdGridPanel1 = 130,
    kIdImage1 = 131,
    kIdProductMemo = 132,
    kIdMemoLog = 133,
};

// The notification-area icon: its number, and the message its events come back in (WM_APP + 100),
// with the event in the low word of lParam and the icon's number in its high word.
inline constexpr unsigned kNotifyIconId = 1;
inline constexpr unsigned kNotifyIconMessage = 0x8000 + 100;
