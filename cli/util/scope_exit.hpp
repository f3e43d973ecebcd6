#pragma once
// A clean-up that runs when its scope ends, however it ends: a return, an
// exception, or a coroutine frame destroyed while it is suspended.
//
//     const util::ScopeExit release([this]() noexcept { busy_ = false; });

#include <type_traits>
#include <utility>

namespace mirvel::util {

template <typename F>
class ScopeExit {
    // It may run while an exception unwinds, where a throw ends the program:
    // the clean-up says up front that it does not throw.
    static_assert(std::is_nothrow_invocable_v<F&>, "a scope-exit clean-up must be noexcept");

public:
    explicit ScopeExit(F clean_up) noexcept(std::is_nothrow_move_constructible_v<F>) : clean_up_(std::move(clean_up)) {}
    ~ScopeExit() noexcept { clean_up_(); }
    // Runs once, where it was declared: never copied or moved elsewhere.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F clean_up_;
};

}  // namespace mirvel::util
