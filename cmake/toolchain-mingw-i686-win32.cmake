# Cross compilation for 32-bit Windows with mingw-w64's win32 thread model:
# used for the installer stub alone, which starts no thread. The -posix
# compilers' runtime brings winpthread and emulated thread-local storage into
# every exception-using program, about 25 KB the installer never needs.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686-common.cmake)
