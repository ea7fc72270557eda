// The C++ runtime's default terminate handler writes the demangled name of an
// uncaught exception to stderr. The installer has no stderr, and that handler
// drags a demangler and a printf into the executable; every exception is
// caught at the window procedures and the entry anyway, so this one only ends
// the process.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
