// The seam as the window's own operations see it. An eject or a search for a drive's users runs
// on the window's thread and waits there: for a tool, a service, a retry, the drive to go. While
// such an operation runs, every pause and every wait for an object on that thread wakes on the
// window's messages and has them processed at least every 100 ms, so the window repaints and
// answers the system (a window that leaves its messages for seconds is ghosted as not
// responding, and at log-off it is ended as hung). The operation's busy state keeps every
// command from starting meanwhile, as it does while a progress report processes messages.
#pragma once

#include "platform/ForwardingOsApi.h"

#include <functional>
#include <thread>

class WindowWaitsOs final : public ForwardingOsApi {
  public:
    // `operationRunning`: whether one of the window's operations runs now. `processMessages`:
    // the application's processing of every pending window message.
    WindowWaitsOs(OsApi& inner, std::function<bool()> operationRunning,
                  std::function<void()> processMessages);

    void Sleep(DWORD milliseconds) override;
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;

    // True while a wait has the window's messages processed.
    bool ProcessingMessages() const { return processing_; }

    // The longest a wait goes without looking at the window's messages.
    static constexpr DWORD kSliceMs = 100;

  private:
    // Only a wait of an operation, on the window's own thread, and not one made by a message
    // handler in the middle of processing messages (which would only nest the processing).
    bool Wakes() const;
    // Waits for `count` (0 or 1) handles for up to `milliseconds`, in slices that each end by
    // processing the window's messages; the answer is the plain wait's.
    DWORD WaitWaking(DWORD count, const HANDLE* handles, DWORD milliseconds);
    void ProcessMessages();
    // How long until the messages are due to be processed again (0: now).
    DWORD UntilMessagesDue();

    std::function<bool()> operationRunning_;
    std::function<void()> processMessages_;
    std::thread::id windowThread_;
    bool processing_ = false;
    // The tick at which the messages were last processed here.
    DWORD lastProcessed_ = 0;
};
