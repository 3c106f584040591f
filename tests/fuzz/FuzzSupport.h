// What every fuzz target shares: turning the input into text, a check that stops the run with
// its reason (libFuzzer then keeps the input), and the clean-up checks of the host tests.
#pragma once

#include "sim/FakeOs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Stops the run when a property does not hold: abort() makes libFuzzer save the input.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The input as text of 16-bit units, as Windows keeps it (an odd last byte is dropped).
inline std::wstring Units16(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    return text;
}

inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The text with the ASCII capitals made small, nothing else changed.
inline std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

// Nothing the code obtained from the simulated machine is still held.
inline void RequireClean(const FakeOs& os) {
    Require(os.OpenHandleCount() == 0, "a handle was left open");
    Require(os.OutstandingAllocations() == 0, "a system allocation was not freed");
    Require(os.OpenDeviceInfoSetCount() == 0, "a device information set was not destroyed");
}

} // namespace fuzz
