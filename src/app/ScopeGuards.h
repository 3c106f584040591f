// Blocks that run on every way out of a scope: the busy flags and the run's clean-up rely on them.
#pragma once

#include <utility>

// Runs `f` when the scope ends. Keep `f` to work that cannot fail (clearing flags): a destructor
// must not raise while another error is on its way out.
template <class F> class ScopeExit {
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
