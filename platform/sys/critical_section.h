#pragma once

// Windows critical sections are re-entrant, and code written against them may take the
// same lock again further down its own call chain.

#include <mutex>

namespace kx {

using CriticalSection = std::recursive_mutex;

}  // namespace kx
