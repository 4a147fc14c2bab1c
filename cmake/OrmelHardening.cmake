# OrmelHardening.cmake -- the hardening Debian builds its packages with, and the installed programs stripped as Debian strips them

# What `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives, written
# here so that a build needs no dpkg-dev: stack protector, format checks,
# fortified C library calls, stack clash protection, control-flow protection,
# a position independent executable, read-only relocations bound at start.
# The sanitized trees (and the AddressSanitizer and ThreadSanitizer variants of
# the plain tree) take none of it: the fortified calls would step past the
# sanitizers' own checks of the same functions.
option(ORMEL_HARDEN "Build the programs with Debian's hardening flags" ON)

include(CheckPIESupported)
check_pie_supported()

set(ORMEL_HARDENING_COMPILE_OPTIONS
    -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
    # Fortification needs an optimised build; a compiler that sets it itself is overruled.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    list(APPEND ORMEL_HARDENING_COMPILE_OPTIONS -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND ORMEL_HARDENING_COMPILE_OPTIONS -mbranch-protection=standard)
endif()
set(ORMEL_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)

# Hardens one target of the plain build: its own code and, for an
# executable, its link.
function(ormel_harden target)
    if(NOT ORMEL_HARDEN OR ORMEL_SANITIZE)
        return()
    endif()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE ${ORMEL_HARDENING_COMPILE_OPTIONS})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE")
        target_link_options(${target} PRIVATE ${ORMEL_HARDENING_LINK_OPTIONS})
    endif()
endfunction()

# Installs a program; a stripped install (install/strip, and the package,
# CPACK_STRIP_FILES) also drops the sections that only name the compiler, as
# Debian's own packages do.
function(ormel_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                \"\${program}\" RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR \"objcopy could not strip \${program}\")
            endif()
        endif()")
endfunction()
