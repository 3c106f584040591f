#include "app/WindowWaits.h"

#include "app/ScopeGuards.h"

#include <algorithm>
#include <utility>

namespace {

// What is left of `milliseconds` counted from `start` (INFINITE stays INFINITE).
DWORD TimeLeft(OsApi& os, DWORD start, DWORD milliseconds) {
    if (milliseconds == INFINITE)
        return INFINITE;
    // Unsigned difference: right across the wrap of the tick counter.
    const DWORD elapsed = os.GetTickCount() - start;
    return elapsed >= milliseconds ? 0 : milliseconds - elapsed;
}

} // namespace

WindowWaitsOs::WindowWaitsOs(OsApi& inner, std::function<bool()> operationRunning,
                             std::function<void()> processMessages)
    : ForwardingOsApi(inner), operationRunning_(std::move(operationRunning)),
      processMessages_(std::move(processMessages)), windowThread_(std::this_thread::get_id()) {}

void WindowWaitsOs::Sleep(DWORD milliseconds) {
    if (milliseconds == 0 || !Wakes()) {
        Inner().Sleep(milliseconds);
        return;
    }
    const DWORD start = Inner().GetTickCount();
    if (WaitWaking(0, nullptr, milliseconds) != WAIT_FAILED)
        return;
    // A pause cannot fail: should the system refuse the wait, the rest of it is slept plainly
    // (the callers count on the time having passed).
    const DWORD left = TimeLeft(Inner(), start, milliseconds);
    if (left > 0)
        Inner().Sleep(left);
}

DWORD WindowWaitsOs::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (!Wakes())
        return Inner().WaitForSingleObject(handle, milliseconds);
    if (milliseconds != 0)
        return WaitWaking(1, &handle, milliseconds);
    // A look without waiting ("has it ended?"), as an operation makes between two pieces of
    // work that come without pause (a tool that writes on and on): the messages are processed
    // here too once they are due.
    const DWORD result = Inner().WaitForSingleObject(handle, 0);
    if (UntilMessagesDue() == 0)
        ProcessMessages();
    return result;
}

bool WindowWaitsOs::Wakes() const {
    return !processing_ && std::this_thread::get_id() == windowThread_ && operationRunning_();
}

DWORD WindowWaitsOs::WaitWaking(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    const DWORD start = Inner().GetTickCount();
    for (;;) {
        // Due 100 ms after they were last processed, whichever wait that was in: a run of short
        // waits, or one that ended as its object did, holds them no longer than one long wait.
        if (UntilMessagesDue() == 0)
            ProcessMessages();
        const DWORD remaining = TimeLeft(Inner(), start, milliseconds);
        const DWORD slice = std::min(remaining, UntilMessagesDue());
        // Input already in the queue wakes the wait at once too, not only input that is new
        // since the queue was last looked at: nothing waits behind a message left unread.
        const DWORD result = Inner().MsgWaitForMultipleObjectsEx(count, handles, slice, QS_ALLINPUT,
                                                                 MWMO_INPUTAVAILABLE);
        const bool input = result == WAIT_OBJECT_0 + count;
        if (result != WAIT_TIMEOUT && !input)
            return result; // the object, or a failure with its last error
        if (input)
            ProcessMessages();
        else if (slice == remaining)
            return WAIT_TIMEOUT; // the whole time has been waited
    }
}

DWORD WindowWaitsOs::UntilMessagesDue() {
    const DWORD since = Inner().GetTickCount() - lastProcessed_;
    return since >= kSliceMs ? 0 : kSliceMs - since;
}

void WindowWaitsOs::ProcessMessages() {
    processing_ = true;
    const ScopeExit done([this]() noexcept { processing_ = false; });
    processMessages_();
    // Counted from the end: a handler that took its time (a dialog) must not make the next
    // processing due at once.
    lastProcessed_ = Inner().GetTickCount();
}
