// Blocks that run on every way out of a scope: the busy flags and the run's clean-up rely on them.
#pragma once

#include <type_traits>
#include <utility>

// Runs `f` when the scope ends. `f` must be declared noexcept and do only work that cannot fail
// (clearing flags): an error raised in a destructor ends the program. A clean-up that can fail
// (updating the controls, syncing a native list) goes through RunThenCleanUp instead.
template <class F>
requires std::is_nothrow_invocable_v<F&>
class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F f_;
};

// Runs `body`, then `cleanUp` on every way out. Unlike ScopeExit, the clean-up may itself report
// and fail: an error that escaped the body is passed on once the clean-up is done.
template <class Body, class CleanUp> void RunThenCleanUp(Body&& body, CleanUp&& cleanUp) {
    try {
        body();
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
}
