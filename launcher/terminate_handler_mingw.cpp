// The handler std::terminate calls, in place of libstdc++'s verbose one, which says the same
// with the exception's type demangled: the demangler alone made 45 KiB of the image, in a
// windowed program whose standard error hardly anyone sees. This one gives the type's
// mangled name (c++filt reads it).
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        std::fprintf(stderr, "terminate called after throwing an instance of '%s'\n", type->name());
        try {
            throw;
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "  what():  %s\n", exception.what());
        } catch (...) {
        }
    } else {
        std::fputs("terminate called without an active exception\n", stderr);
    }
    std::abort();
}

} // namespace __gnu_cxx
