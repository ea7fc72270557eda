# Build checks of the shipped installer stub, run by ctest in the Windows build:
#
#   cmake -DCHECK=size -DSTUB=lhpatch-stub.exe -DLIMIT=bytes -P stub_checks.cmake
#   cmake -DCHECK=imports -DSTUB=... -DOBJDUMP=i686-w64-mingw32-objdump -P ...
#   cmake -DCHECK=resources -DSTUB=... -DWINDRES=i686-w64-mingw32-windres -DVERSION=x.y.z -P ...
#
# size: the stub stays within its budget (every installer carries it).
# imports: it loads no DLL beyond Windows' own, so that it runs from a bare
#   download: no C++ runtime, libgcc or winpthread DLL.
# resources: the icon, the version resource and the manifest are in it, the
#   manifest asking for elevation and for no common controls version 6 (the
#   classic look of the progress bar and the buttons).
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${STUB}")
    message(FATAL_ERROR "no stub at ${STUB}")
endif()

if(CHECK STREQUAL "size")
    file(SIZE "${STUB}" size)
    math(EXPR kib "${size} / 1024")
    message(STATUS "lhpatch-stub.exe: ${size} bytes (${kib} KiB), budget ${LIMIT} bytes")
    if(size GREATER LIMIT)
        message(FATAL_ERROR "the stub is ${size} bytes, over its budget of ${LIMIT} bytes; "
                            "docs/benchmarks.md (Installer size) shows how to see what grew")
    endif()

elseif(CHECK STREQUAL "imports")
    execute_process(COMMAND "${OBJDUMP}" -p "${STUB}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -p failed")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
    set(allowed kernel32.dll user32.dll gdi32.dll comctl32.dll advapi32.dll msimg32.dll
                msvcrt.dll)
    set(bad "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
        string(STRIP "${dll}" dll)
        string(TOLOWER "${dll}" lower)
        message(STATUS "imports ${dll}")
        if(NOT lower IN_LIST allowed)
            list(APPEND bad "${dll}")
        endif()
    endforeach()
    if(NOT lines)
        message(FATAL_ERROR "no import table found in ${STUB}")
    endif()
    if(bad)
        message(FATAL_ERROR "the stub needs DLLs that Windows does not have: ${bad}")
    endif()

elseif(CHECK STREQUAL "resources")
    execute_process(COMMAND "${WINDRES}" -i "${STUB}" -O rc OUTPUT_VARIABLE rc_text
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${WINDRES} could not read the resources of ${STUB}")
    endif()
    set(missing "")
    string(REPLACE "." ", " version_comma "${VERSION}")
    foreach(want "RT_GROUP_ICON" "RT_ICON" "RT_MANIFEST" "FILEVERSION ${version_comma}, 0"
                 "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"Translation\", 0x405, 1250"
                 "level=\"\"requireAdministrator\"\"")
        string(FIND "${rc_text}" "${want}" at)
        if(at EQUAL -1)
            list(APPEND missing "${want}")
        endif()
    endforeach()
    if(missing)
        message(FATAL_ERROR "the stub's resources lack: ${missing}")
    endif()
    string(FIND "${rc_text}" "Microsoft.Windows.Common-Controls" v6)
    if(NOT v6 EQUAL -1)
        message(FATAL_ERROR "the manifest asks for common controls version 6")
    endif()

else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
