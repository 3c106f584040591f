// ykdrive_standin: the harness's own test target. A small window with the controls, ids,
// classes and texts the end-to-end harness expects of the main window, so every ykdrive
// command can be proven against something known before it is trusted with the real program.
// It is not the program: each control does just enough to give the harness something to read
// (a drive list that follows the system, a status text, a log, a progress position, check boxes
// that save to the settings file, one button that opens an error box and one that asks Yes/No,
// a log line for every volume notification it receives, and an answer to the notification-area
// icon's callback: a click brings the window back, the menu logs the item chosen).
#include "app/MainFormIds.h"
#include "core/DriveHelper.h"

#include <commctrl.h>

#include <array>
#include <string>

namespace {

// ykdrive freeze: the window stops answering for wParam milliseconds, as a window does whose
// thread blocks without looking at its messages.
constexpr UINT kFreeze = WM_APP + 0x51;
constexpr UINT_PTR kDriveTimer = 1;
constexpr UINT kDriveTimerMs = 1000;

struct StandIn {
    HWND window = nullptr;
    HWND status = nullptr;
    HWND tabs = nullptr;
    std::array<HWND, 3> pages{};
    HWND list = nullptr;
    HWND progress = nullptr;
    HWND log = nullptr;
    std::array<HWND, 3> buttons{}; // refresh, force, safe
    DriveList drives;
};

const std::array<const wchar_t*, 3> kPageCaptions = {L"Drives", L"Settings", L"Info"};

struct Option {
    int id;
    const wchar_t* key;
    const wchar_t* caption;
};
const std::array<Option, 3> kOptions = {{
    {kIdChkConfirmForceActions, L"ConfirmForceActions", L"Ask before force actions"},
    {kIdChkForceCloseAnyway, L"ForceCloseAnyway", L"Allow force eject for dirty drives"},
    {kIdChkUnmountDisks, L"UnmountDisks", L"Eject disk, not only the volume"},
}};

HWND Child(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id, int x,
           int y, int width, int height) {
    return CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void SetStatus(StandIn& s, const std::wstring& text) {
    SendMessageW(s.status, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text.c_str()));
}

void AddLog(StandIn& s, const std::wstring& message) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t separator[8] = L":";
    GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 8);
    wchar_t stamp[32] = {};
    swprintf(stamp, 32, L"%02u%ls%02u%ls%02u", now.wHour, separator, now.wMinute, separator,
             now.wSecond);
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(s.log)), L'\0');
    GetWindowTextW(s.log, text.data(), static_cast<int>(text.size() + 1));
    if (!text.empty())
        text += L"\r\n";
    text += std::wstring(stamp) + L"  " + message;
    SetWindowTextW(s.log, text.c_str());
}

std::wstring SelectedDrive(StandIn& s) {
    const LRESULT index =
        SendMessageW(s.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    if (index < 0 || static_cast<size_t>(index) >= s.drives.size())
        return L"";
    return s.drives[static_cast<size_t>(index)];
}

void UpdateControls(StandIn& s) {
    const bool hasDrive = !SelectedDrive(s).empty();
    EnableWindow(s.buttons[1], hasDrive);
    EnableWindow(s.buttons[2], hasDrive);
    SetStatus(s, hasDrive ? L"Selected drive: " + SelectedDrive(s)
                          : L"No removable drive is currently available");
}

void RefreshDrives(StandIn& s, bool always) {
    DriveList now;
    GetRemovableDrives(RealOs(), now);
    if (!always && now == s.drives)
        return;
    s.drives = now;
    SendMessageW(s.list, LVM_DELETEALLITEMS, 0, 0);
    std::wstring joined;
    for (size_t i = 0; i < now.size(); ++i) {
        std::wstring caption = GetDriveDisplayText(RealOs(), now[i]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = caption.data();
        SendMessageW(s.list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        joined += (joined.empty() ? L"" : L", ") + now[i];
    }
    if (!now.empty()) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(s.list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
    AddLog(s, now.empty() ? L"No ready removable or USB-backed drive was found."
                          : L"Drives found: " + joined);
    SendMessageW(s.progress, PBM_SETPOS, always ? 100 : 0, 0);
    UpdateControls(s);
}

std::wstring SettingsFile() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    const std::wstring directory = std::wstring(folder) + L"\\YKST";
    CreateDirectoryW(directory.c_str(), nullptr);
    return directory + L"\\settings.ini";
}

void SaveOption(StandIn& s, int id) {
    for (const Option& option : kOptions) {
        if (option.id != id)
            continue;
        HWND box = GetDlgItem(s.pages[1], id);
        const bool ticked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        WritePrivateProfileStringW(L"MainForm", option.key, ticked ? L"1" : L"0",
                                   SettingsFile().c_str());
    }
}

void ShowPage(StandIn& s, int index) {
    for (size_t i = 0; i < s.pages.size(); ++i)
        ShowWindow(s.pages[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
}

// Shaped like a failing safe eject, with made-up steps, so the harness's checks of the log and
// the message can be proven before the real command exists.
void SafeEject(StandIn& s) {
    const std::wstring drive = SelectedDrive(s);
    const std::wstring error = L"The stand-in never ejects.";
    AddLog(s, L"Starting safe eject for " + drive + L"\\");
    AddLog(s, L"Opening the volume handle...");
    AddLog(s, L"Flushing file buffers...");
    AddLog(s, L"Safe eject failed: " + error);
    SendMessageW(s.progress, PBM_SETPOS, 40, 0);
    SetStatus(s, L"Safe eject failed");
    EnableWindow(s.buttons[0], FALSE);
    const std::wstring text = L"Quick safe eject failed.\r\n\r\n" + error +
                              L"\r\n\r\nA file, folder, or process may still be using the drive.";
    MessageBoxW(s.window, text.c_str(), L"Error", MB_OK | MB_ICONERROR);
    SendMessageW(s.progress, PBM_SETPOS, 0, 0);
    EnableWindow(s.buttons[0], TRUE);
    UpdateControls(s);
}

void AskYesNo(StandIn& s) {
    const int answer =
        MessageBoxW(s.window, L"Go on with the next step?", L"Confirm", MB_YESNO | MB_ICONWARNING);
    AddLog(s, answer == IDYES ? L"answered Yes" : L"answered No");
}

// Logs what a volume notification carried, so the harness can see that ykdrive's message
// arrived whole: "volume arrived R:" or "volume removed R:", then follows the system at once.
void OnDeviceChange(StandIn& s, WPARAM event, LPARAM data) {
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data);
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || volume == nullptr ||
        volume->dbcv_size < sizeof(DEV_BROADCAST_VOLUME) ||
        volume->dbcv_devicetype != DBT_DEVTYP_VOLUME)
        return;
    std::wstring letters;
    for (int bit = 0; bit < 26; ++bit)
        if ((volume->dbcv_unitmask & (1u << bit)) != 0)
            letters += std::wstring(letters.empty() ? L"" : L" ") +
                       static_cast<wchar_t>(L'A' + bit) + L":";
    AddLog(s, (event == DBT_DEVICEARRIVAL ? L"volume arrived " : L"volume removed ") + letters);
    RefreshDrives(s, false);
}

// The icon's callback as the shell sends it for version 4. The menu has a separator between its
// two items, as the program's has between its groups, so the harness's item count is proven
// to skip it.
void OnIconEvent(StandIn& s, WPARAM wParam, LPARAM lParam) {
    if (HIWORD(lParam) != kNotifyIconId)
        return;
    const UINT event = LOWORD(lParam);
    if (event == NIN_SELECT || event == NIN_KEYSELECT) {
        ShowWindow(s.window, IsIconic(s.window) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(s.window);
        return;
    }
    if (event != WM_CONTEXTMENU)
        return;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"&First");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 2, L"&Second");
    SetForegroundWindow(s.window);
    const BOOL chosen = TrackPopupMenuEx(menu, TPM_RETURNCMD, static_cast<short>(LOWORD(wParam)),
                                         static_cast<short>(HIWORD(wParam)), s.window, nullptr);
    PostMessageW(s.window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    AddLog(s, L"icon menu chose " + std::to_wstring(chosen));
}

void OnCommand(StandIn& s, int id, int code) {
    if (code != BN_CLICKED)
        return;
    if (id == kIdBtnRefreshDrives)
        RefreshDrives(s, true);
    else if (id == kIdBtnEjectSafe)
        SafeEject(s);
    else if (id == kIdBtnForceEject)
        AskYesNo(s);
    else
        SaveOption(s, id);
}

// The pages pass their children's commands and notifications on to the main window.
LRESULT CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_NOTIFY)
        return SendMessageW(GetParent(page), message, wParam, lParam);
    return DefWindowProcW(page, message, wParam, lParam);
}

void CreateControls(StandIn& s, HWND window) {
    s.status = Child(window, STATUSCLASSNAMEW, L"", 0, kIdStatusBar1, 0, 0, 0, 0);
    SendMessageW(s.status, SB_SIMPLE, TRUE, 0);
    s.tabs = Child(window, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, kIdPageControl1, 0, 0, 585, 320);
    for (size_t i = 0; i < kPageCaptions.size(); ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(kPageCaptions[i]);
        SendMessageW(s.tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        s.pages[i] = Child(window, L"YkStandInPage", kPageCaptions[i], 0,
                           kIdTabSheet1 + static_cast<int>(i), 4, 30, 577, 286);
    }
    s.list = Child(s.pages[0], WC_LISTVIEWW, L"", LVS_ICON | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                   kIdListView1, 0, 0, 577, 201);
    const std::array<std::pair<int, const wchar_t*>, 3> buttons = {{
        {kIdBtnRefreshDrives, L"Refresh Drives"},
        {kIdBtnForceEject, L"Quick Force Eject"},
        {kIdBtnEjectSafe, L"Quick Safe Eject"},
    }};
    for (size_t i = 0; i < buttons.size(); ++i)
        s.buttons[i] = Child(s.pages[0], L"Button", buttons[i].second, BS_PUSHBUTTON,
                             buttons[i].first, 4 + 164 * static_cast<int>(i), 206, 160, 36);
    s.progress = Child(s.pages[0], PROGRESS_CLASSW, L"", 0, kIdPbStatus, 0, 258, 577, 26);
    for (size_t i = 0; i < kOptions.size(); ++i)
        Child(s.pages[1], L"Button", kOptions[i].caption, BS_AUTOCHECKBOX, kOptions[i].id, 8,
              8 + 30 * static_cast<int>(i), 400, 24);
    Child(s.pages[2], L"Edit", L"Yankstick stand-in", ES_READONLY, kIdProductMemo, 70, 0, 500, 60);
    s.log = Child(s.pages[2], L"Edit", L"",
                  ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_HSCROLL | WS_BORDER, kIdMemoLog, 0,
                  66, 577, 218);
    SendMessageW(s.tabs, TCM_SETCURSEL, 2, 0);
    ShowPage(s, 2);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<StandIn*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    StandIn& s = *state;
    if (message == kNotifyIconMessage) {
        OnIconEvent(s, wParam, lParam);
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        s.window = window;
        CreateControls(s, window);
        RefreshDrives(s, true);
        SetTimer(window, kDriveTimer, kDriveTimerMs, nullptr);
        return 0;
    case WM_SIZE:
        SendMessageW(s.status, WM_SIZE, 0, 0);
        return 0;
    case WM_TIMER:
        RefreshDrives(s, false);
        return 0;
    case WM_COMMAND:
        OnCommand(s, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_DEVICECHANGE:
        OnDeviceChange(s, wParam, lParam);
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->hwndFrom == s.tabs && header->code == TCN_SELCHANGE)
            ShowPage(s, static_cast<int>(SendMessageW(s.tabs, TCM_GETCURSEL, 0, 0)));
        if (header->hwndFrom == s.list && header->code == LVN_ITEMCHANGED)
            UpdateControls(s);
        return 0;
    }
    case kFreeze:
        Sleep(static_cast<DWORD>(wParam));
        return 0;
    case WM_DESTROY:
        KillTimer(window, kDriveTimer);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW page{};
    page.cbSize = sizeof(page);
    page.lpfnWndProc = PageProc;
    page.hInstance = instance;
    page.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    page.lpszClassName = L"YkStandInPage";
    WNDCLASSEXW main = page;
    main.lpfnWndProc = WindowProc;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main.lpszClassName = L"YkStandInWindow";
    if (RegisterClassExW(&page) == 0 || RegisterClassExW(&main) == 0)
        return 1;
    StandIn state;
    HWND window =
        CreateWindowExW(0, main.lpszClassName, L"Yankstick", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        CW_USEDEFAULT, CW_USEDEFAULT, 601, 379, nullptr, nullptr, instance, &state);
    if (window == nullptr)
        return 1;
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
