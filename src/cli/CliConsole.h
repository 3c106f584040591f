// Where ykst.exe writes and asks: standard output, standard error, and a yes/no question typed
// at the console. The Windows half writes Unicode to a console and UTF-8 to a file or pipe;
// tests put a recorder here.
#pragma once

#include "platform/OsApi.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ICliConsole {
  public:
    virtual ~ICliConsole() = default;
    virtual void Out(const std::wstring& text) = 0; // standard output
    virtual void Err(const std::wstring& text) = 0; // standard error
    // True when standard input is a console a person can answer on; a redirected or missing
    // input is no one to ask.
    virtual bool CanAsk() = 0;
    // One line typed at the console, without its line break; empty at the end of input.
    virtual std::wstring ReadLine() = 0;
    // Ctrl+C and Ctrl+Break end the process at once, except while interrupts are held: then they
    // are only noted, so a run that changed the system (Windows Search paused) can stop at its
    // next step and put things back first. Closing the console, logging off and shutting down
    // end the process all the same, once what the run changed is put back
    // (HandleHeldConsoleEvent).
    virtual void HoldInterrupts(bool hold) = 0;
    // True once one of those events came while interrupts were held.
    virtual bool Interrupted() = 0;
};

// What a console control event does while interrupts are held. The system runs the handler on a
// thread of its own while the run goes on; `stopNoted` is what Interrupted() answers, and `tell`
// writes to standard error.
// - Ctrl+C, Ctrl+Break: noted, so the run stops before its next step; said once.
// - Closing the console, logging off, shutting down: the process is ended as soon as the handler
//   returns (and after about five seconds if it does not), so nothing the run does later would
//   happen: Windows Search is started again here and now when the run stopped it, and the stop
//   is noted, so the run begins no further step meanwhile.
// True for these five events (handled), false for any other.
bool HandleHeldConsoleEvent(OsApi& os, DWORD event, std::atomic<bool>& stopNoted,
                            const std::function<void(const std::wstring&)>& tell);

// Holds the console's interrupts for its own life.
class InterruptHold {
  public:
    explicit InterruptHold(ICliConsole& console) : console_(console) {
        console_.HoldInterrupts(true);
    }
    ~InterruptHold() { console_.HoldInterrupts(false); }
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

  private:
    ICliConsole& console_;
};

// Asks on standard error and reads the answer: only y or yes (any case) is a yes. Without a
// console to ask it says so and answers no at once, so a script never waits for a person.
bool AskYesNo(ICliConsole& console, const std::wstring& question);

// "hh:mm:ss" of the local time, as the window's log shows it.
std::wstring CliTimeStamp(OsApi& os);

// Standard output and error of this process (Windows only).
std::unique_ptr<ICliConsole> CreateStdConsole();
