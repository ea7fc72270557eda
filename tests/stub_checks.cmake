# Build checks of the shipped installer stub, run by ctest in the Windows build:
#
#   cmake -DCHECK=size -DSTUB=lhpatch-stub.exe -DLIMIT=bytes -P stub_checks.cmake
#   cmake -DCHECK=imports -DSTUB=... -DOBJDUMP=i686-w64-mingw32-objdump
#         -DXP_IMPORTS=xp_imports.txt -P ...
#   cmake -DCHECK=resources -DSTUB=... -DWINDRES=i686-w64-mingw32-windres -DVERSION=x.y.z -P ...
#   cmake -DCHECK=links -DSTUB=... -DLINK_LIBS=".../lhpatch-stub.dir/linkLibs.rsp" -P ...
#
# size: the stub stays within its budget (every installer carries it).
# imports: it loads no DLL beyond Windows' own, so that it runs from a bare
#   download: no C++ runtime, libgcc or winpthread DLL; it imports only
#   functions that Windows XP SP3 has (the list in XP_IMPORTS), by name; and
#   its header asks for no Windows later than XP (subsystem and operating
#   system version 5.1 at most), or XP's loader refuses it.
# resources: the icon, the version resource and the manifest are in it, the
#   manifest asking for elevation and for no common controls version 6 (the
#   classic look of the progress bar and the buttons).
# links: the stub links the apply side only (base, the LH5 decoder, payload,
#   patch): no authoring code, no encoder, nothing of lhpatch's own.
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

    # The functions, from the import table: under each "DLL Name:" one line
    # per import, "<tab>vma<tab> hint  name"; an import by ordinal has no name.
    # Brackets and semicolons would confuse CMake's lists; names have neither.
    string(REGEX REPLACE "[][;]" "_" text "${dump}")
    string(REPLACE "\n" ";" text "${text}")
    set(imports "")
    set(unnamed "")
    set(dll "")
    foreach(line IN LISTS text)
        if(line MATCHES "^[ \t]*DLL Name: *([^ ]+)")
            string(TOLOWER "${CMAKE_MATCH_1}" dll)
        elseif(line MATCHES "^The |^PE File ")
            set(dll "")
        elseif(dll AND line MATCHES "^\t[0-9a-fA-F]+\t")
            if(line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +([A-Za-z0-9_@?$]+)$")
                list(APPEND imports "${dll}!${CMAKE_MATCH_1}")
            else()
                string(STRIP "${line}" line)
                list(APPEND unnamed "${dll} (${line})")
            endif()
        endif()
    endforeach()
    if(NOT imports)
        message(FATAL_ERROR "no imported functions found in ${STUB}")
    endif()
    if(unnamed)
        message(FATAL_ERROR "the stub imports by ordinal, which XP_IMPORTS cannot vouch for: "
                            "${unnamed}")
    endif()

    file(STRINGS "${XP_IMPORTS}" xp_lines)
    set(xp "")
    set(dll "")
    foreach(line IN LISTS xp_lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        elseif(line MATCHES "\\.dll$")
            set(dll "${line}")
        elseif(NOT dll)
            message(FATAL_ERROR "${XP_IMPORTS}: '${line}' before the first DLL line")
        else()
            list(APPEND xp "${dll}!${line}")
        endif()
    endforeach()
    set(missing "")
    foreach(import IN LISTS imports)
        if(NOT import IN_LIST xp)
            list(APPEND missing "${import}")
        endif()
    endforeach()
    list(LENGTH imports count)
    message(STATUS "${count} imported functions")
    if(missing)
        list(JOIN missing "\n  " missing)
        message(FATAL_ERROR "the stub imports functions that are not in ${XP_IMPORTS} (Windows XP "
                            "SP3 may lack them; look them up at run time instead, or add them to "
                            "the list when XP SP3 is known to export them):\n  ${missing}")
    endif()

    # The loader of XP refuses an image that asks for a later Windows.
    foreach(field SubsystemVersion OSystemVersion)
        if(NOT dump MATCHES "Major${field}[ \t]+([0-9]+)[^\n]*\n[^\n]*Minor${field}[ \t]+([0-9]+)")
            message(FATAL_ERROR "no Major${field} and Minor${field} in the header of ${STUB}")
        endif()
        set(version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
        message(STATUS "${field} ${version}")
        if(version VERSION_GREATER 5.1)
            message(FATAL_ERROR "the stub's header asks for ${field} ${version}, later than "
                                "Windows XP (5.1): link it with -Wl,--major-subsystem-version,5,"
                                "--minor-subsystem-version,1,--major-os-version,5,"
                                "--minor-os-version,1")
        endif()
    endforeach()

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

elseif(CHECK STREQUAL "links")
    set(found "")
    foreach(rsp ${LINK_LIBS})
        if(EXISTS "${rsp}")
            set(found "${rsp}")
            break()
        endif()
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "no link line of the stub at ${LINK_LIBS}")
    endif()
    file(READ "${found}" line)
    string(REGEX MATCHALL "lib[A-Za-z0-9_]+\\.a" libraries "${line}")
    set(allowed liblhpatchcore.a liblhpayload.a liblh5decode.a liblhbase.a)
    foreach(library ${libraries})
        if(NOT library IN_LIST allowed)
            message(FATAL_ERROR "the stub links ${library}; it may link only ${allowed}")
        endif()
    endforeach()
    message(STATUS "the stub links ${libraries}")

else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
