// The fault-injection sweep: an operation of the program is first recorded on a realistic
// simulated machine, then run again once for every system call it made, with that one call
// failing the way the real system fails it. After every run the same checks hold (see
// FaultSweep.cpp): nothing leaked, the window idle, Windows Search running again, the failure
// told to the user once and never as a success, the settings file old or new but whole.
#pragma once

#include "app/MainFrm.h"
#include "sim/FakeOs.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fault_sweep {

// How one seam function fails on a real system: the last-error code the sweep gives it (a
// function that returns its failure, an HRESULT or a CONFIGRET, returns the one the simulated
// machine maps it to) and, for the table's reader, what the call then returns.
struct FailureForm {
    DWORD code;
    const char* returns;
};

// Every seam function the sweep can fail, with its failure form.
const std::map<std::string, FailureForm>& FailureTable();
// The calls that have no failure the program could meet, with the reason.
const std::map<std::string, const char*>& CannotFail();

// One simulated machine with the application and its main window.
struct World {
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Creates the window as the program does: its definition, then FormCreate, dispatched.
    void Start();
    // Runs a handler the way the message loop does.
    void Deliver(const std::function<void()>& handler);
    std::vector<std::wstring> LogMessages() const;
    bool Logged(const std::wstring& prefix) const;

    FakeOs os;
    TApplication app;
    std::unique_ptr<TForm1> form;
    std::deque<TModalResult> answers; // for questions, in order; No once they run out
    int menuChoice = 0;               // the popup menu's chosen item
    // Free for an operation that is no window command (the hidden command runner).
    bool result = false;
    std::wstring output;
    std::wstring errorText;
};

inline const std::wstring kSettingsPath = L"C:\\Users\\sim\\AppData\\Roaming\\YKST\\settings.ini";

// The baseline run's results, for the checks of the runs with a fault.
struct Baseline {
    std::optional<std::string> settingsAfter;
};

// One operation of the program.
struct Operation {
    std::string name;
    // The machine, and whatever comes before the operation (not recorded, never failed).
    std::function<void(World&)> arrange;
    // The operation itself, delivered as the message loop would.
    std::function<void(World&)> act;
    // True when, on the machine as it is now, the operation did not get done (so the user must
    // have been told once). Null: the operation never owes the user a failure message (a
    // refresh leaves out what it cannot read; a declined run is the user's own choice).
    std::function<bool(World&, const Baseline&)> failed;
    // True when the operation told the user it succeeded.
    std::function<bool(World&)> claimedSuccess;
    // Failure reports made other than by a dialog (the command runner's error text).
    std::function<int(World&)> extraReports;
    // What must hold whatever was told, as a problem text; empty when it holds.
    std::function<std::string(World&)> invariant;
};

// Runs the sweep of one operation and reports each failing check with the operation, the call
// index and the function. Prints the number of call sites and how many were swept.
void Sweep(const Operation& operation);

} // namespace fault_sweep
