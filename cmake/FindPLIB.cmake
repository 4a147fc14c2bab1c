# FindPLIB.cmake -- locate PLIB's headers and the component libraries ormel uses
#
# Debian's libplib-dev ships no CMake or pkg-config files, so each component is
# found by hand. Defines PLIB::<component> for sg ssg pu fnt ul and
# PLIB::PLIB, which links them in the order static linking needs.

find_path(PLIB_INCLUDE_DIR plib/ssg.h)

set(_plib_components pu fnt ssg sg ul)
set(PLIB_LIBRARIES "")
foreach(_component IN LISTS _plib_components)
    find_library(PLIB_${_component}_LIBRARY NAMES plib${_component})
    list(APPEND _plib_required PLIB_${_component}_LIBRARY)
    list(APPEND PLIB_LIBRARIES ${PLIB_${_component}_LIBRARY})
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(PLIB REQUIRED_VARS PLIB_INCLUDE_DIR ${_plib_required})

if(PLIB_FOUND)
    foreach(_component IN LISTS _plib_components)
        if(NOT TARGET PLIB::${_component})
            add_library(PLIB::${_component} UNKNOWN IMPORTED)
            set_target_properties(PLIB::${_component} PROPERTIES
                IMPORTED_LOCATION "${PLIB_${_component}_LIBRARY}"
                INTERFACE_INCLUDE_DIRECTORIES "${PLIB_INCLUDE_DIR}")
        endif()
    endforeach()
    if(NOT TARGET PLIB::PLIB)
        add_library(PLIB::PLIB INTERFACE IMPORTED)
        # pu before fnt before ssg before sg before ul: each needs the next.
        set_target_properties(PLIB::PLIB PROPERTIES
            INTERFACE_LINK_LIBRARIES "PLIB::pu;PLIB::fnt;PLIB::ssg;PLIB::sg;PLIB::ul")
    endif()
endif()
mark_as_advanced(PLIB_INCLUDE_DIR)
