// ykdrive: drives the main window from outside, the way a user would, for the end-to-end tests.
// It runs in the same Wine prefix as the program, finds the top-level window by its caption and
// each control by its id (src/app/MainFormIds.h), and talks to the controls with their standard
// messages only, so it tests what a user and the system see rather than our own code paths.
#include "app/MainFormIds.h"
#include "core/DriveHelper.h"
#include "core/SystemBlockersHelper.h"
#include "e2e/RemoteControl.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>
#include <regex>

using namespace ykdrive;

namespace {

const wchar_t kUsage[] = LR"(usage: ykdrive COMMAND [ARGS] [OPTIONS]

Reading commands print one value; with a matcher they print it and succeed only when it matches.
  wait-window                 the main window exists (waits 10 s unless --wait says otherwise)
  class CONTROL               the control's window class (fails 3 when it does not exist)
  text CONTROL                WM_GETTEXT of any control (memo, button, status bar, ...)
  status [CONTROL]            the status bar's text by SB_GETTEXTW of part 0 (the simple text)
  items [CONTROL]             list view captions, one per line
  count [CONTROL]             list view item count
  selected [CONTROL]          "INDEX CAPTION" of the selected list item, or "none"
  enabled CONTROL             "enabled" or "disabled"
  visible CONTROL             "visible" or "hidden"
  checked CONTROL             "checked", "unchecked" or "indeterminate"
  progress [CONTROL]          the progress bar's position
  page [CONTROL]              "INDEX CAPTION" of the page control's current page
  pages [CONTROL]             the page captions, one per line
  dialog                      the text of the message box the program shows
  dialog-caption              its caption
  dialog-buttons              its buttons as "ID CAPTION", one per line
  ini SECTION KEY             a value of %APPDATA%\YKST\settings.ini (fails 3 when missing)
  settings-path               where that file is
  time-separator              the user locale's time separator
  drives                      each logical drive as "X: TYPE ready|not-ready"
  query-drive X:              the drive letter's targets (QueryDosDeviceW), one per line
  shell-windows               each window Shell.Application lists, as "INDEX PATH" with the
                              folder path the program reads from it, or "INDEX -" for none
Actions:
  click CONTROL               BM_CLICK, posted; refuses a disabled or missing control
  select-page PAGE [--by-click]  makes PAGE (caption or index) current, by TCM_SETCURFOCUS or
                              by a click on its tab; checks that it became current
  answer BUTTON               presses OK, Yes, No, Cancel (or an id) in the open message box
                              and waits for the box to close
  close                       WM_CLOSE to the main window; waits for the process to end and
                              prints "exited CODE"
  remove-drive X: [--notify]  DefineDosDeviceW(DDD_REMOVE_DEFINITION); prints "removed X: at
                              HH:MM:SS.mmm" (local time); --notify then sends the removal as
                              notify-volume does
  add-drive X: TARGET [--notify]  DefineDosDeviceW(DDD_RAW_TARGET_PATH) back to TARGET; prints
                              "added X: at HH:MM:SS.mmm"; --notify then sends the arrival
  notify-volume arrival|removal X:  tells every top-level window that the volume of X: arrived
                              or went, as the system does: WM_DEVICECHANGE with
                              DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a
                              DEV_BROADCAST_VOLUME for X:, broadcast and waited for
  menu CONTROL ITEM            opens the control's context menu as the menu key does and
                              chooses item ITEM (1 = first) with the arrow keys and Enter
  icon select|key-select      posts the notification-area icon's callback for a click on it
                              or its selection by keyboard, as the shell does for version 4
  icon-menu ITEM              posts the icon's callback for its context menu, then chooses
                              item ITEM of the menu that opens as menu does
  minimize                    minimises the main window as its title bar button does and
                              waits until it is
  window-state                the main window's state: hidden, minimized, maximized or normal
  close-explorer X:           the program's own CloseExplorerWindowsForDrive; prints "closed"
                              or the error it raised (exit code 4)
  responsive MS               for MS milliseconds asks the main window WM_NULL every 250 ms
                              and WM_QUERYENDSESSION (log-off) every second, as the system does
                              to find a hung window and before it ends the session; fails (1)
                              when WM_NULL goes unanswered for 2 s or WM_QUERYENDSESSION for
                              3 s; prints how many of each were answered, the slowest answers
                              and how many times the session end was refused
  freeze MS                   tells the harness's stand-in window to stop answering for MS
                              milliseconds (the stand-in only; the program ignores it)
Options:
  --title TEXT     the main window's caption; by default "Yankstick", or Yankstick
                   (Administrator) as the program is titled while elevated
  --wait MS        retry a read until it matches, or wait for an action, up to MS
  --expect TEXT | --prefix TEXT | --suffix TEXT | --contains TEXT | --regex ECMASCRIPT
  --not            the value must not match
  --line N         match and print only line N (1 = first) of the value
CONTROL is a control id or its name (StatusBar1, ListView1, memoLog, btnEjectSafe, ...).
Exit codes: 0 done or matched, 1 no match or not done in time, 2 usage, 3 window, control,
dialog or value not found, 4 a system call failed.
)";

constexpr int kExitOk = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotFound = 3;
constexpr int kExitFailed = 4;
constexpr DWORD kPollMs = 100;

struct NamedControl {
    const wchar_t* name;
    int id;
};

constexpr std::array<NamedControl, 18> kControls = {{
    {L"StatusBar1", kIdStatusBar1},
    {L"PageControl1", kIdPageControl1},
    {L"TabSheet1", kIdTabSheet1},
    {L"TabSheet2", kIdTabSheet2},
    {L"TabSheet3", kIdTabSheet3},
    {L"ListView1", kIdListView1},
    {L"FlowPanel1", kIdFlowPanel1},
    {L"btnRefreshDrives", kIdBtnRefreshDrives},
    {L"btnForceEject", kIdBtnForceEject},
    {L"btnEjectSafe", kIdBtnEjectSafe},
    {L"pbStatus", kIdPbStatus},
    {L"chkConfirmForceActions", kIdChkConfirmForceActions},
    {L"chkForceCloseAnyway", kIdChkForceCloseAnyway},
    {L"chkUnmountDisks", kIdChkUnmountDisks},
    {L"GridPanel1", kIdGridPanel1},
    {L"Image1", kIdImage1},
    {L"ProductMemo", kIdProductMemo},
    {L"memoLog", kIdMemoLog},
}};

struct Options {
    std::wstring command;
    std::vector<std::wstring> args;
    std::wstring title = L"Yankstick";
    bool titleGiven = false;
    std::optional<DWORD> waitMs;
    std::optional<std::wstring> expect, prefix, suffix, contains, regex;
    bool negate = false;
    std::optional<size_t> line;
    bool byClick = false;
    bool notify = false;
};

void WriteUtf8(HANDLE stream, const std::wstring& text) {
    if (text.empty())
        return;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(stream, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void PrintLine(const std::wstring& text) {
    std::wstring line = text;
    if (line.empty() || line.back() != L'\n')
        line += L'\n';
    WriteUtf8(GetStdHandle(STD_OUTPUT_HANDLE), line);
}

void PrintError(const std::wstring& text) {
    WriteUtf8(GetStdHandle(STD_ERROR_HANDLE), L"ykdrive " + text + L"\n");
}

bool ParseNumber(const std::wstring& text, long long& value) {
    if (text.empty())
        return false;
    size_t used = 0;
    try {
        value = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

std::optional<int> ControlId(const std::wstring& nameOrId) {
    for (const NamedControl& control : kControls)
        if (nameOrId == control.name)
            return control.id;
    long long id = 0;
    if (ParseNumber(nameOrId, id) && id >= 0 && id <= 0xFFFF)
        return static_cast<int>(id);
    return std::nullopt;
}

std::wstring ParseOptions(int argc, wchar_t** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        auto value = [&](std::optional<std::wstring>& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::optional<std::wstring> text;
        long long number = 0;
        if (arg == L"--title") {
            if (!value(text))
                return L"--title needs a value";
            options.title = *text;
            options.titleGiven = true;
        } else if (arg == L"--wait") {
            if (!value(text) || !ParseNumber(*text, number) || number < 0)
                return L"--wait needs milliseconds";
            options.waitMs = static_cast<DWORD>(number);
        } else if (arg == L"--line") {
            if (!value(text) || !ParseNumber(*text, number) || number < 1)
                return L"--line needs a line number from 1";
            options.line = static_cast<size_t>(number);
        } else if (arg == L"--expect" || arg == L"--prefix" || arg == L"--suffix" ||
                   arg == L"--contains" || arg == L"--regex") {
            auto& into = arg == L"--expect"   ? options.expect
                         : arg == L"--prefix" ? options.prefix
                         : arg == L"--suffix" ? options.suffix
                         : arg == L"--regex"  ? options.regex
                                              : options.contains;
            if (!value(into))
                return arg + L" needs a value";
        } else if (arg == L"--not") {
            options.negate = true;
        } else if (arg == L"--by-click") {
            options.byClick = true;
        } else if (arg == L"--notify") {
            options.notify = true;
        } else if (arg.rfind(L"--", 0) == 0 && arg != L"--help") {
            return L"unknown option " + arg;
        } else if (options.command.empty()) {
            options.command = arg;
        } else {
            options.args.push_back(arg);
        }
    }
    return options.command.empty() ? L"no command given" : L"";
}

std::wstring SelectLine(const std::wstring& value, std::optional<size_t> line) {
    if (!line)
        return value;
    size_t start = 0;
    for (size_t n = 1; n < *line; ++n) {
        const size_t next = value.find(L'\n', start);
        if (next == std::wstring::npos)
            return L"";
        start = next + 1;
    }
    const size_t end = value.find(L'\n', start);
    return value.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

bool HasMatcher(const Options& o) {
    return o.expect || o.prefix || o.suffix || o.contains || o.regex;
}

// All matchers given must hold; --not turns the whole verdict round. A multi-line value is
// compared without its final line break, so --expect works on one-line values as printed.
bool Matches(const Options& o, std::wstring value) {
    if (!value.empty() && value.back() == L'\n')
        value.pop_back();
    bool ok = true;
    if (o.expect)
        ok = ok && value == *o.expect;
    if (o.prefix)
        ok = ok && value.rfind(*o.prefix, 0) == 0;
    if (o.suffix)
        ok = ok && value.size() >= o.suffix->size() &&
             value.compare(value.size() - o.suffix->size(), o.suffix->size(), *o.suffix) == 0;
    if (o.contains)
        ok = ok && value.find(*o.contains) != std::wstring::npos;
    if (o.regex)
        ok = ok && std::regex_search(value, std::wregex(*o.regex));
    return ok != o.negate;
}

std::wstring DescribeMatcher(const Options& o) {
    std::wstring text = o.negate ? L"not " : L"";
    if (o.expect)
        text += L"equal to \"" + *o.expect + L"\" ";
    if (o.prefix)
        text += L"starting with \"" + *o.prefix + L"\" ";
    if (o.suffix)
        text += L"ending with \"" + *o.suffix + L"\" ";
    if (o.contains)
        text += L"containing \"" + *o.contains + L"\" ";
    if (o.regex)
        text += L"matching /" + *o.regex + L"/ ";
    return text;
}

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(std::optional<DWORD> waitMs, DWORD fallbackMs) {
    return Clock::now() + std::chrono::milliseconds(waitMs.value_or(fallbackMs));
}

// Reads until the value matches (or, with no matcher, until there is a value) or the wait is
// over; prints the last value seen and says how it went in the exit code.
template <typename Read> int Observe(const Options& o, DWORD defaultWaitMs, Read read) {
    const Clock::time_point deadline = Deadline(o.waitMs, defaultWaitMs);
    Reading last;
    std::wstring shown;
    for (;;) {
        last = read();
        if (last.status == ReadStatus::kOk) {
            shown = SelectLine(NormalizeLineBreaks(last.value), o.line);
            if (!HasMatcher(o) || Matches(o, shown)) {
                PrintLine(shown);
                return kExitOk;
            }
        }
        if (Clock::now() >= deadline)
            break;
        Sleep(kPollMs);
    }
    if (last.status == ReadStatus::kOk) {
        PrintLine(shown);
        PrintError(L"the value is not " + DescribeMatcher(o));
        return kExitNoMatch;
    }
    PrintError(last.error);
    return last.status == ReadStatus::kNotFound ? kExitNotFound : kExitFailed;
}

Reading FindWindowReading(const Options& o, HWND& window) {
    window = FindMainWindow(o.title);
    // The program's title tells when it runs elevated (as every program does under Wine).
    if (window == nullptr && !o.titleGiven)
        window = FindMainWindow(o.title + L" (Administrator)");
    if (window == nullptr)
        return Reading::NotFound(L"no window titled \"" + o.title + L"\"");
    return Reading::Ok(L"");
}

// Finds the main window and one of its controls afresh on every read, so a read survives the
// window being recreated and reports a control that disappears.
Reading FindControlReading(const Options& o, int id, HWND& control) {
    HWND window = nullptr;
    Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return found;
    control = FindControl(window, id);
    if (control == nullptr)
        return Reading::NotFound(L"no control with id " + std::to_wstring(id) + L" under \"" +
                                 o.title + L"\"");
    return Reading::Ok(L"");
}

template <typename Read> int ObserveControl(const Options& o, int id, Read read) {
    return Observe(o, 0, [&]() {
        HWND control = nullptr;
        Reading found = FindControlReading(o, id, control);
        return found.status == ReadStatus::kOk ? read(control) : found;
    });
}

Reading MessageNumber(HWND control, UINT message, const wchar_t* name) {
    const std::optional<LRESULT> result = Send(control, message, 0, 0);
    if (!result)
        return Reading::Failed(std::wstring(name) + L" got no answer");
    return Reading::Ok(std::to_wstring(*result));
}

Reading DialogReading(const Options& o, HWND& dialog) {
    HWND window = nullptr;
    Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return found;
    const std::vector<HWND> dialogs = FindProcessDialogs(window);
    if (dialogs.empty())
        return Reading::NotFound(L"no message box is open");
    dialog = dialogs.front();
    return Reading::Ok(L"");
}

struct ChildSearch {
    const wchar_t* className;
    std::vector<HWND>* found;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ChildSearch*>(context);
    if (ClassNameOf(window) == search->className)
        search->found->push_back(window);
    return TRUE;
}

std::vector<HWND> ChildrenOfClass(HWND parent, const wchar_t* className) {
    std::vector<HWND> found;
    ChildSearch search{className, &found};
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&search));
    return found;
}

// The message text is the one static control that holds text; the icon's static holds none.
Reading ReadDialogText(HWND dialog) {
    for (HWND label : ChildrenOfClass(dialog, L"Static")) {
        const std::optional<std::wstring> text = WindowText(label);
        if (text && !text->empty())
            return Reading::Ok(*text);
    }
    return Reading::NotFound(L"the message box has no text");
}

Reading ReadDialogButtons(HWND dialog) {
    std::wstring lines;
    for (HWND button : ChildrenOfClass(dialog, L"Button")) {
        if (!IsWindowVisible(button))
            continue;
        lines +=
            std::to_wstring(GetDlgCtrlID(button)) + L" " + WindowText(button).value_or(L"") + L"\n";
    }
    return Reading::Ok(lines);
}

std::wstring WithoutAccelerator(const std::wstring& caption) {
    std::wstring plain;
    for (wchar_t c : caption)
        if (c != L'&')
            plain += static_cast<wchar_t>(std::towlower(c));
    return plain;
}

// The standard ids of the message box buttons, so the answer does not depend on the language
// of the captions; a caption is accepted too.
HWND FindDialogButton(HWND dialog, const std::wstring& which) {
    const std::array<NamedControl, 4> standard = {
        {{L"ok", IDOK}, {L"cancel", IDCANCEL}, {L"yes", IDYES}, {L"no", IDNO}}};
    const std::wstring wanted = WithoutAccelerator(which);
    std::optional<int> id;
    for (const NamedControl& button : standard)
        if (wanted == button.name)
            id = button.id;
    long long number = 0;
    if (!id && ParseNumber(which, number))
        id = static_cast<int>(number);
    for (HWND button : ChildrenOfClass(dialog, L"Button")) {
        if (!IsWindowVisible(button))
            continue;
        if (id && GetDlgCtrlID(button) == *id)
            return button;
        if (!id && WithoutAccelerator(WindowText(button).value_or(L"")) == wanted)
            return button;
    }
    return nullptr;
}

std::wstring SettingsPath() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return L"";
    return std::wstring(folder) + L"\\YKST\\settings.ini";
}

Reading ReadIniValue(const std::wstring& section, const std::wstring& key) {
    const std::wstring path = SettingsPath();
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return Reading::NotFound(L"no file " + path);
    // A value never holds a line break, so this marks a missing key unmistakably.
    const wchar_t* missing = L"\n";
    wchar_t value[512] = {};
    GetPrivateProfileStringW(section.c_str(), key.c_str(), missing, value, 512, path.c_str());
    if (std::wstring(value) == missing)
        return Reading::NotFound(L"no key " + key + L" in [" + section + L"] of " + path);
    return Reading::Ok(value);
}

const wchar_t* DriveTypeName(UINT type) {
    switch (type) {
    case DRIVE_NO_ROOT_DIR:
        return L"no-root";
    case DRIVE_REMOVABLE:
        return L"removable";
    case DRIVE_FIXED:
        return L"fixed";
    case DRIVE_REMOTE:
        return L"remote";
    case DRIVE_CDROM:
        return L"cdrom";
    case DRIVE_RAMDISK:
        return L"ramdisk";
    default:
        return L"unknown";
    }
}

Reading ReadDrives() {
    const DWORD mask = GetLogicalDrives();
    std::wstring lines;
    for (int bit = 0; bit < 26; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        const std::wstring name{static_cast<wchar_t>(L'A' + bit), L':'};
        const std::wstring root = DriveRootPath(name);
        lines += name + L" " + DriveTypeName(GetDriveTypeW(root.c_str())) +
                 (IsDriveReady(RealOs(), name) ? L" ready\n" : L" not-ready\n");
    }
    return Reading::Ok(lines);
}

Reading ReadDosDevice(const std::wstring& name) {
    std::wstring targets(32768, L'\0');
    const DWORD length =
        QueryDosDeviceW(name.c_str(), targets.data(), static_cast<DWORD>(targets.size()));
    if (length == 0) {
        const DWORD error = GetLastError();
        const std::wstring text = FormatWinApiError(RealOs(), L"QueryDosDeviceW failed", error);
        return error == ERROR_FILE_NOT_FOUND ? Reading::NotFound(text) : Reading::Failed(text);
    }
    // A list of texts, each ended by a null, the list ended by one more.
    std::wstring lines;
    for (size_t at = 0; at < length && targets[at] != L'\0';) {
        const std::wstring target(targets.c_str() + at);
        lines += target + L"\n";
        at += target.size() + 1;
    }
    return Reading::Ok(lines);
}

std::wstring HresultText(HRESULT hr) {
    wchar_t text[16] = {};
    swprintf(text, 16, L"0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end()); // the automation errors are ASCII
}

// Reads the shell's window list through the same late-bound calls and the same path reading
// as the program, so what a test configures for the shell is seen as the program sees it.
Reading ReadShellWindows() {
    // Declared first, so every automation object below is released before COM goes.
    ComScope com(RealOs());
    std::shared_ptr<AutomationObject> shell;
    HRESULT hr = RealOs().CreateAutomationObject(L"Shell.Application", shell);
    if (FAILED(hr))
        return Reading::Failed(L"Shell.Application could not be created (" + HresultText(hr) +
                               L")");
    AutoValue windows;
    hr = shell->Invoke(L"Windows", {}, windows);
    if (FAILED(hr) || windows.kind != AutoValue::Kind::Object)
        return Reading::Failed(L"Windows failed (" + HresultText(hr) + L")");
    AutoValue count;
    hr = windows.object->Invoke(L"Count", {}, count);
    if (FAILED(hr) || count.kind != AutoValue::Kind::Int)
        return Reading::Failed(L"Count failed (" + HresultText(hr) + L")");
    std::wstring lines;
    for (long long i = 0; i < count.number; ++i) {
        AutoValue window;
        hr = windows.object->Invoke(L"Item", {AutoValue::Int(i)}, window);
        if (FAILED(hr))
            return Reading::Failed(L"Item(" + std::to_wstring(i) + L") failed (" + HresultText(hr) +
                                   L")");
        std::wstring path;
        lines += std::to_wstring(i) + L" " +
                 (GetShellWindowFolderPath(window, path) ? path : std::wstring(L"-")) + L"\n";
    }
    return Reading::Ok(lines);
}

int Fail(const std::wstring& why, int code) {
    PrintError(why);
    return code;
}

int Usage(const std::wstring& why) {
    PrintError(why);
    WriteUtf8(GetStdHandle(STD_ERROR_HANDLE), kUsage);
    return kExitUsage;
}

int CloseExplorerWindows(const Options& o) {
    if (o.args.empty())
        return Usage(L"close-explorer needs a drive name such as R:");
    try {
        CloseExplorerWindowsForDrive(RealOs(), o.args[0]);
    } catch (const EAutomationError& e) {
        PrintLine(Widen(e.what()));
        return kExitFailed;
    }
    PrintLine(L"closed");
    return kExitOk;
}

// The control named by the first argument, or the given default when there is none.
std::optional<int> ControlArgument(const Options& o, std::optional<int> fallback) {
    if (o.args.empty())
        return fallback;
    return ControlId(o.args[0]);
}

bool WaitUntil(Clock::time_point deadline, const auto& done) {
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        Sleep(kPollMs);
    }
}

int Click(const Options& o, int id) {
    HWND control = nullptr;
    const Reading found = FindControlReading(o, id, control);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    if (!IsWindowEnabled(control))
        return Fail(L"control " + std::to_wstring(id) + L" is disabled; not clicked", kExitNoMatch);
    // Posted, not sent: the click may open a modal message box, and a sent message would not
    // return until someone closes it.
    if (!PostMessageW(control, BM_CLICK, 0, 0))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    PrintLine(L"clicked " + std::to_wstring(id));
    return kExitOk;
}

int SelectPage(const Options& o) {
    if (o.args.empty())
        return Usage(L"select-page needs a page caption or index");
    HWND tab = nullptr;
    const Reading found = FindControlReading(o, kIdPageControl1, tab);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    ItemCaptions captions(tab, ItemControl::kTab);
    if (!captions.Valid())
        return Fail(L"OpenProcess or VirtualAllocEx failed", kExitFailed);
    const int count = static_cast<int>(Send(tab, TCM_GETITEMCOUNT, 0, 0).value_or(0));
    std::optional<int> index;
    for (int i = 0; i < count && !index; ++i)
        if (captions.Caption(i).value_or(L"") == o.args[0])
            index = i;
    long long number = 0;
    if (!index && ParseNumber(o.args[0], number) && number >= 0 && number < count)
        index = static_cast<int>(number);
    if (!index)
        return Fail(L"no page \"" + o.args[0] + L"\"", kExitNotFound);
    // Under Wine, once TCM_SETCURFOCUS has changed the page, the control keeps a pressed state
    // that makes later clicks on its tabs select nothing: use one way per window.
    if (o.byClick) {
        UniqueHandle process = OpenWindowProcess(tab);
        const std::optional<RECT> rect = TabItemRect(tab, *index, process.Get());
        if (!rect)
            return Fail(L"TCM_GETITEMRECT failed", kExitFailed);
        const LPARAM at =
            MAKELPARAM((rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2);
        PostMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(tab, WM_LBUTTONUP, 0, at);
    } else if (!Send(tab, TCM_SETCURFOCUS, static_cast<WPARAM>(*index), 0)) {
        return Fail(L"TCM_SETCURFOCUS got no answer", kExitFailed);
    }
    const bool selected = WaitUntil(Deadline(o.waitMs, 2000), [&]() {
        return Send(tab, TCM_GETCURSEL, 0, 0).value_or(-1) == *index;
    });
    if (!selected)
        return Fail(L"page " + std::to_wstring(*index) + L" did not become current", kExitNoMatch);
    PrintLine(std::to_wstring(*index) + L" " + captions.Caption(*index).value_or(L""));
    return kExitOk;
}

int Answer(const Options& o) {
    if (o.args.empty())
        return Usage(L"answer needs a button: OK, Yes, No, Cancel or an id");
    const Clock::time_point deadline = Deadline(o.waitMs, 5000);
    HWND dialog = nullptr;
    Reading found;
    WaitUntil(deadline, [&]() {
        found = DialogReading(o, dialog);
        return found.status == ReadStatus::kOk;
    });
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    HWND button = FindDialogButton(dialog, o.args[0]);
    if (button == nullptr)
        return Fail(L"the message box has no button " + o.args[0], kExitNotFound);
    // BM_CLICK may fail on a button of a dialog that is not the active window, so bring the
    // box forward first.
    SetForegroundWindow(dialog);
    if (!PostMessageW(button, BM_CLICK, 0, 0))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    if (!WaitUntil(deadline, [&]() { return !IsWindow(dialog); }))
        return Fail(L"the message box is still open", kExitNoMatch);
    PrintLine(L"answered " + o.args[0]);
    return kExitOk;
}

// The open popup menu of this desktop, or null.
HWND FindPopupMenu() {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
}

// Chooses the ITEM-th item (1 = first) of the popup menu that opens by the deadline, with the
// arrow keys and Enter as a user would, and waits until the menu is gone. The keys are posted to
// the menu's thread, whose menu loop reads them.
int ChooseFromMenu(Clock::time_point deadline, int item) {
    HWND menu = nullptr;
    if (!WaitUntil(deadline, [&]() { return (menu = FindPopupMenu()) != nullptr; }))
        return Fail(L"no popup menu opened", kExitNotFound);
    const DWORD thread = GetWindowThreadProcessId(menu, nullptr);
    for (int i = 0; i < item; ++i)
        PostThreadMessageW(thread, WM_KEYDOWN, VK_DOWN, 0);
    PostThreadMessageW(thread, WM_KEYDOWN, VK_RETURN, 0);
    if (!WaitUntil(deadline, [&]() { return FindPopupMenu() == nullptr; }))
        return Fail(L"the popup menu is still open", kExitNoMatch);
    PrintLine(L"chose item " + std::to_wstring(item));
    return kExitOk;
}

// Opens a control's context menu as the menu key does (WM_CONTEXTMENU with no mouse position)
// and chooses its ITEM-th item (1 = first) with the arrow keys and Enter, as a user would. The
// keys are posted to the menu's thread, whose menu loop reads them.
int ContextMenu(const Options& o, int id) {
    if (o.args.size() < 2)
        return Usage(L"menu needs a control and an item number");
    const int item = _wtoi(o.args[1].c_str());
    if (item < 1)
        return Usage(L"menu needs an item number from 1");
    HWND control = nullptr;
    const Reading found = FindControlReading(o, id, control);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    if (!PostMessageW(control, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control),
                      static_cast<LPARAM>(-1)))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    return ChooseFromMenu(Deadline(o.waitMs, 5000), item);
}

// Posts the notification-area icon's callback to the main window as the shell does for an icon
// of version 4: the event and the icon's number in lParam, the point it happened at in wParam.
// Posted, not sent: the menu it may open runs its own loop until it is closed.
int PostIconEvent(const Options& o, UINT event) {
    HWND window = nullptr;
    const Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    RECT frame{};
    GetWindowRect(window, &frame);
    const WPARAM at =
        MAKEWPARAM(static_cast<WORD>(frame.left + 40), static_cast<WORD>(frame.top + 40));
    if (!PostMessageW(window, kNotifyIconMessage, at, MAKELPARAM(event, kNotifyIconId)))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    return kExitOk;
}

int Icon(const Options& o) {
    const bool known = !o.args.empty() && (o.args[0] == L"select" || o.args[0] == L"key-select");
    if (!known)
        return Usage(L"icon needs select or key-select");
    const int result = PostIconEvent(o, o.args[0] == L"select" ? NIN_SELECT : NIN_KEYSELECT);
    if (result == kExitOk)
        PrintLine(L"posted " + o.args[0]);
    return result;
}

int IconMenu(const Options& o) {
    const int item = o.args.empty() ? 0 : _wtoi(o.args[0].c_str());
    if (item < 1)
        return Usage(L"icon-menu needs an item number from 1");
    const int posted = PostIconEvent(o, WM_CONTEXTMENU);
    return posted == kExitOk ? ChooseFromMenu(Deadline(o.waitMs, 5000), item) : posted;
}

Reading ReadWindowState(const Options& o) {
    HWND window = nullptr;
    Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return found;
    if (!IsWindowVisible(window))
        return Reading::Ok(L"hidden");
    return Reading::Ok(IsIconic(window)   ? L"minimized"
                       : IsZoomed(window) ? L"maximized"
                                          : L"normal");
}

int Minimize(const Options& o) {
    HWND window = nullptr;
    const Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    if (!PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    if (!WaitUntil(Deadline(o.waitMs, 5000), [&]() { return IsIconic(window) != FALSE; }))
        return Fail(L"the window is not minimised", kExitNoMatch);
    PrintLine(L"minimized");
    return kExitOk;
}

int Close(const Options& o) {
    HWND window = nullptr;
    const Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    UniqueHandle process = OpenWindowProcess(window);
    if (!process)
        return Fail(L"OpenProcess failed", kExitFailed);
    if (!PostMessageW(window, WM_CLOSE, 0, 0))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    const DWORD waitMs = o.waitMs.value_or(10000);
    if (WaitForSingleObject(process.Get(), waitMs) != WAIT_OBJECT_0)
        return Fail(L"the process is still running after " + std::to_wstring(waitMs) + L" ms",
                    kExitNoMatch);
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    PrintLine(L"exited " + std::to_wstring(code));
    return kExitOk;
}

// The local time with milliseconds, comparable with the program's log stamps (same clock,
// finer grain).
std::wstring LocalTimeNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t text[32] = {};
    swprintf(text, 32, L"%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
             now.wMilliseconds);
    return text;
}

struct VolumeBroadcast {
    WPARAM event;
    const DEV_BROADCAST_VOLUME* volume;
    int reached;
};

BOOL CALLBACK SendVolumeTo(HWND window, LPARAM context) {
    auto* broadcast = reinterpret_cast<VolumeBroadcast*>(context);
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, WM_DEVICECHANGE, broadcast->event,
                            reinterpret_cast<LPARAM>(broadcast->volume), SMTO_ABORTIFHUNG, 5000,
                            &answer) != 0)
        ++broadcast->reached;
    return TRUE;
}

// Sends WM_DEVICECHANGE for one drive letter's volume to every top-level window and waits until
// each has handled it, as the system does when a volume arrives or goes. The structure travels
// with the message: the system copies device-change structures into each receiving process.
int BroadcastVolume(bool arrival, const std::wstring& name) {
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << (name[0] - L'A');
    const WPARAM event = arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    VolumeBroadcast broadcast{event, &volume, 0};
    EnumWindows(SendVolumeTo, reinterpret_cast<LPARAM>(&broadcast));
    if (broadcast.reached == 0)
        return Fail(L"no top-level window took the notification", kExitFailed);
    PrintLine(std::wstring(arrival ? L"notified arrival of " : L"notified removal of ") + name +
              L" to " + std::to_wstring(broadcast.reached) + L" windows");
    return kExitOk;
}

int NotifyVolume(const Options& o) {
    const bool known = o.args.size() >= 2 && (o.args[0] == L"arrival" || o.args[0] == L"removal");
    if (!known || !IsDriveName(NormalizeDriveLetter(o.args[1])))
        return Usage(L"notify-volume needs arrival or removal and a drive name such as R:");
    return BroadcastVolume(o.args[0] == L"arrival", NormalizeDriveLetter(o.args[1]));
}

int ChangeDrive(const Options& o, bool remove) {
    if (o.args.empty() || !IsDriveName(NormalizeDriveLetter(o.args[0])) ||
        (!remove && o.args.size() < 2))
        return Usage(remove ? L"remove-drive needs a drive name such as R:"
                            : L"add-drive needs a drive name and its target");
    const std::wstring name = NormalizeDriveLetter(o.args[0]);
    const BOOL ok = remove ? DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr)
                           : DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), o.args[1].c_str());
    if (!ok)
        return Fail(FormatWinApiError(RealOs(), L"DefineDosDeviceW failed", GetLastError()),
                    kExitFailed);
    PrintLine((remove ? L"removed " : L"added ") + name + L" at " + LocalTimeNow());
    return o.notify ? BroadcastVolume(!remove, name) : kExitOk;
}

// The stand-in window's test message: "stop answering for wParam milliseconds".
constexpr UINT kStandInFreeze = WM_APP + 0x51;
constexpr UINT kNullAnswerMs = 2000;
constexpr UINT kQueryEndAnswerMs = 3000;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends one message and waits at most `limitMs` for the answer, however busy the window is.
std::optional<DWORD_PTR> AnswerWithin(HWND window, UINT message, LPARAM lParam, UINT limitMs,
                                      long long& slowestMs) {
    const Clock::time_point sent = Clock::now();
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, message, 0, lParam, SMTO_NORMAL, limitMs, &answer) == 0)
        return std::nullopt;
    slowestMs = std::max(slowestMs, MsSince(sent));
    return answer;
}

int Responsive(const Options& o) {
    long long spanMs = 0;
    if (o.args.empty() || !ParseNumber(o.args[0], spanMs) || spanMs <= 0)
        return Usage(L"responsive needs a number of milliseconds");
    HWND window = nullptr;
    const Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(spanMs);
    Clock::time_point nextQuery = start;
    int nulls = 0;
    int queries = 0;
    int refused = 0;
    long long slowestNull = 0;
    long long slowestQuery = 0;
    while (Clock::now() < end) {
        if (!AnswerWithin(window, WM_NULL, 0, kNullAnswerMs, slowestNull))
            return Fail(L"WM_NULL got no answer within " + std::to_wstring(kNullAnswerMs) +
                            L" ms, " + std::to_wstring(MsSince(start)) + L" ms in",
                        kExitNoMatch);
        ++nulls;
        if (Clock::now() >= nextQuery) {
            const std::optional<DWORD_PTR> mayEnd = AnswerWithin(
                window, WM_QUERYENDSESSION, ENDSESSION_LOGOFF, kQueryEndAnswerMs, slowestQuery);
            if (!mayEnd)
                return Fail(L"WM_QUERYENDSESSION got no answer within " +
                                std::to_wstring(kQueryEndAnswerMs) + L" ms, " +
                                std::to_wstring(MsSince(start)) + L" ms in",
                            kExitNoMatch);
            ++queries;
            refused += *mayEnd == FALSE ? 1 : 0;
            nextQuery += std::chrono::seconds(1);
        }
        Sleep(250);
    }
    PrintLine(L"answered " + std::to_wstring(nulls) + L" WM_NULL (slowest " +
              std::to_wstring(slowestNull) + L" ms) and " + std::to_wstring(queries) +
              L" WM_QUERYENDSESSION (slowest " + std::to_wstring(slowestQuery) + L" ms, " +
              std::to_wstring(refused) + L" refused)");
    return kExitOk;
}

int Freeze(const Options& o) {
    long long ms = 0;
    if (o.args.empty() || !ParseNumber(o.args[0], ms) || ms <= 0 || ms > 60000)
        return Usage(L"freeze needs a number of milliseconds up to 60000");
    HWND window = nullptr;
    const Reading found = FindWindowReading(o, window);
    if (found.status != ReadStatus::kOk)
        return Fail(found.error, kExitNotFound);
    if (!PostMessageW(window, kStandInFreeze, static_cast<WPARAM>(ms), 0))
        return Fail(FormatWinApiError(RealOs(), L"PostMessageW failed", GetLastError()),
                    kExitFailed);
    PrintLine(L"asked to freeze for " + std::to_wstring(ms) + L" ms");
    return kExitOk;
}

int Run(const Options& o) {
    const std::wstring& c = o.command;
    auto control = [&](std::optional<int> fallback) { return ControlArgument(o, fallback); };
    auto observe = [&](std::optional<int> id, auto read) {
        if (!id)
            return Usage(c + L" needs a control id or name");
        return ObserveControl(o, *id, read);
    };

    if (c == L"wait-window") {
        return Observe(o, 10000, [&]() {
            HWND window = nullptr;
            Reading found = FindWindowReading(o, window);
            return found.status != ReadStatus::kOk
                       ? found
                       : Reading::Ok(L"pid " + std::to_wstring(ProcessIdOf(window)));
        });
    }
    if (c == L"class")
        return observe(control(std::nullopt), [](HWND w) { return Reading::Ok(ClassNameOf(w)); });
    if (c == L"text")
        return observe(control(std::nullopt), [](HWND w) {
            const std::optional<std::wstring> text = WindowText(w);
            return text ? Reading::Ok(*text) : Reading::Failed(L"WM_GETTEXT got no answer");
        });
    if (c == L"status")
        return observe(control(kIdStatusBar1), ReadStatusBarText);
    if (c == L"items")
        return observe(control(kIdListView1),
                       [](HWND w) { return ReadItemCaptions(w, ItemControl::kListView); });
    if (c == L"count")
        return observe(control(kIdListView1), [](HWND w) {
            return MessageNumber(w, LVM_GETITEMCOUNT, L"LVM_GETITEMCOUNT");
        });
    if (c == L"selected")
        return observe(control(kIdListView1),
                       [](HWND w) { return ReadSelectedCaption(w, ItemControl::kListView); });
    if (c == L"enabled")
        return observe(control(std::nullopt), [](HWND w) {
            return Reading::Ok(IsWindowEnabled(w) ? L"enabled" : L"disabled");
        });
    if (c == L"visible")
        return observe(control(std::nullopt), [](HWND w) {
            return Reading::Ok(IsWindowVisible(w) ? L"visible" : L"hidden");
        });
    if (c == L"checked")
        return observe(control(std::nullopt), [](HWND w) {
            const std::optional<LRESULT> state = Send(w, BM_GETCHECK, 0, 0);
            if (!state)
                return Reading::Failed(L"BM_GETCHECK got no answer");
            return Reading::Ok(*state == BST_CHECKED         ? L"checked"
                               : *state == BST_INDETERMINATE ? L"indeterminate"
                                                             : L"unchecked");
        });
    if (c == L"progress")
        return observe(control(kIdPbStatus),
                       [](HWND w) { return MessageNumber(w, PBM_GETPOS, L"PBM_GETPOS"); });
    if (c == L"page")
        return observe(control(kIdPageControl1),
                       [](HWND w) { return ReadSelectedCaption(w, ItemControl::kTab); });
    if (c == L"pages")
        return observe(control(kIdPageControl1),
                       [](HWND w) { return ReadItemCaptions(w, ItemControl::kTab); });
    if (c == L"dialog" || c == L"dialog-caption" || c == L"dialog-buttons") {
        return Observe(o, 0, [&]() {
            HWND dialog = nullptr;
            Reading found = DialogReading(o, dialog);
            if (found.status != ReadStatus::kOk)
                return found;
            if (c == L"dialog")
                return ReadDialogText(dialog);
            if (c == L"dialog-buttons")
                return ReadDialogButtons(dialog);
            const std::optional<std::wstring> caption = WindowText(dialog);
            return caption ? Reading::Ok(*caption) : Reading::Failed(L"WM_GETTEXT got no answer");
        });
    }
    if (c == L"ini") {
        if (o.args.size() < 2)
            return Usage(L"ini needs a section and a key");
        return Observe(o, 0, [&]() { return ReadIniValue(o.args[0], o.args[1]); });
    }
    if (c == L"settings-path")
        return Observe(o, 0, []() { return Reading::Ok(SettingsPath()); });
    if (c == L"time-separator") {
        return Observe(o, 0, []() {
            wchar_t separator[8] = {};
            if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 8) == 0)
                return Reading::Failed(L"GetLocaleInfoEx failed");
            return Reading::Ok(separator);
        });
    }
    if (c == L"drives")
        return Observe(o, 0, ReadDrives);
    if (c == L"query-drive") {
        if (o.args.empty())
            return Usage(L"query-drive needs a drive name such as R:");
        return Observe(o, 0, [&]() { return ReadDosDevice(NormalizeDriveLetter(o.args[0])); });
    }
    if (c == L"shell-windows")
        return Observe(o, 0, ReadShellWindows);
    if (c == L"close-explorer")
        return CloseExplorerWindows(o);
    if (c == L"responsive")
        return Responsive(o);
    if (c == L"freeze")
        return Freeze(o);
    if (c == L"click") {
        const std::optional<int> id = control(std::nullopt);
        return id ? Click(o, *id) : Usage(L"click needs a control id or name");
    }
    if (c == L"menu") {
        const std::optional<int> id = control(std::nullopt);
        return id ? ContextMenu(o, *id) : Usage(L"menu needs a control id or name");
    }
    if (c == L"icon")
        return Icon(o);
    if (c == L"icon-menu")
        return IconMenu(o);
    if (c == L"minimize")
        return Minimize(o);
    if (c == L"window-state")
        return Observe(o, 0, [&]() { return ReadWindowState(o); });
    if (c == L"select-page")
        return SelectPage(o);
    if (c == L"answer")
        return Answer(o);
    if (c == L"close")
        return Close(o);
    if (c == L"remove-drive" || c == L"add-drive")
        return ChangeDrive(o, c == L"remove-drive");
    if (c == L"notify-volume")
        return NotifyVolume(o);
    if (c == L"help" || c == L"--help") {
        WriteUtf8(GetStdHandle(STD_OUTPUT_HANDLE), kUsage);
        return kExitOk;
    }
    return Usage(L"unknown command " + c);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    const std::wstring problem = ParseOptions(argc, argv, options);
    if (!problem.empty())
        return Usage(problem);
    try {
        return Run(options);
    } catch (const std::regex_error&) {
        return Usage(L"--regex is not a valid ECMAScript expression");
    }
}
