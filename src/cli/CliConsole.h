// Where ykst.exe writes and asks: standard output, standard error, and a yes/no question typed
// at the console. The Windows half writes Unicode to a console and UTF-8 to a file or pipe;
// tests put a recorder here.
#pragma once

#include "platform/OsApi.h"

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
};

// Asks on standard error and reads the answer: only y or yes (any case) is a yes. Without a
// console to ask it says so and answers no at once, so a script never waits for a person.
bool AskYesNo(ICliConsole& console, const std::wstring& question);

// "hh:mm:ss" of the local time, as the window's log shows it.
std::wstring CliTimeStamp(OsApi& os);

// Standard output and error of this process (Windows only).
std::unique_ptr<ICliConsole> CreateStdConsole();
