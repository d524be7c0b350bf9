# Installs the build into a folder of its own and runs the desktop's validators on what landed
# there: the desktop file (no errors, no hints), the AppStream metainfo with the tree it
# describes, the icons at their sizes and the manual page.
#   cmake -DBUILD_DIR=... -DAPP_ID=... -DPREFIX=... -DDATADIR=... -DMANDIR=... -P CheckInstall.cmake
set(root "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${root}")
set(ENV{DESTDIR} "${root}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" RESULT_VARIABLE rc
    OUTPUT_QUIET)
if(rc)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(tree "${root}${PREFIX}")
set(share "${tree}/${DATADIR}")

function(run_checked what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # AppStream's errors, warnings and infos all count; only its pedantic notes do not.
    if(rc OR NOT "${out}${err}" MATCHES "${expected_output}" OR "${out}${err}" MATCHES
                                                                "(^|\n)[EWI]: ")
        message(FATAL_ERROR "${what} (exit ${rc}):\n${out}${err}")
    endif()
    message(STATUS "${what}: passed")
endfunction()

set(expected_output "^$")
run_checked("desktop-file-validate" desktop-file-validate "${share}/applications/${APP_ID}.desktop")
set(expected_output "Validation was successful")
run_checked("appstreamcli validate" appstreamcli validate --no-net --explain
    "${share}/metainfo/${APP_ID}.metainfo.xml")
run_checked("appstreamcli validate-tree" appstreamcli validate-tree --no-net "${tree}")
set(expected_output "^$")
foreach(page talvira talvira-say)
    run_checked("the manual page ${page}(1)" sh -c "zcat \"$1\" | groff -man -ww -z" sh
        "${tree}/${MANDIR}/man1/${page}.1.gz")
endforeach()

# A PNG's width and height are the 4-byte numbers at offsets 16 and 20.
foreach(size 32 48 64 128 256)
    set(icon "${share}/icons/hicolor/${size}x${size}/apps/${APP_ID}.png")
    if(NOT EXISTS "${icon}")
        message(FATAL_ERROR "missing ${icon}")
    endif()
    file(READ "${icon}" header OFFSET 16 LIMIT 8 HEX)
    math(EXPR hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" hex "${hex}")
    string(LENGTH "${hex}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT header STREQUAL "${zeros}${hex}${zeros}${hex}")
        message(FATAL_ERROR "${icon} is not ${size} by ${size}: ${header}")
    endif()
endforeach()
if(NOT EXISTS "${share}/icons/hicolor/scalable/apps/${APP_ID}.svg")
    message(FATAL_ERROR "missing the scalable icon")
endif()
message(STATUS "icons: passed")
