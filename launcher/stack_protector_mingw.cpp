// The stack protector's guard value and failure handler, in place of libssp's. libssp seeds
// its guard with CryptAcquireContext before main, which loads a cryptographic provider and
// the libraries that provider needs; Windows may look for those beside the program, where
// an elevated program must load nothing from. The guard is seeded the way MSVC seeds its
// security cookie instead, from what needs no library: the high-resolution counter, the
// time, the process and thread ids and the stack's address, which ASLR moves.
#include <windows.h>

#include <cstdint>

extern "C" {

std::uintptr_t __stack_chk_guard;

// A smashed stack is not to be unwound or reported from: the process ends at once, with
// the status Windows uses for it.
[[noreturn]] void __stack_chk_fail()
{
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}

} // extern "C"

namespace {

// Runs before every other constructor; no caller of it checks the guard.
__attribute__((constructor(101), no_stack_protector)) void seedStackGuard()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart);
    seed ^= static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    seed ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 32 | GetCurrentThreadId();
    seed ^= reinterpret_cast<std::uintptr_t>(&counter);
    const auto guard = static_cast<std::uintptr_t>(seed ^ seed >> 32);
    __stack_chk_guard = guard != 0 ? guard : 0x2B992DDF;
}

} // namespace
