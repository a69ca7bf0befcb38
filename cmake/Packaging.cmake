# Installation layout and the Debian package. Included before the layers, so that their
# install() rules see the GNUInstallDirs variables.
include(GNUInstallDirs)

set(DAQEMU_CONTACT "daqemu maintainers <maintainers@users.noreply.c-seed-3a2fee09.example>")

install(FILES packaging/daqemu.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
# The README links to docs/ and HACKING.md, so the installed copy keeps that layout.
install(FILES README.md HACKING.md ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The pytest fixture of the control API, for users to copy into their suites.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    PATTERN __pycache__ EXCLUDE)

find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

# The package's changelog, kept by hand in Debian's format; its top entry must be this version.
file(STRINGS packaging/changelog ChangelogTop LIMIT_COUNT 1)
string(FIND "${ChangelogTop}" "daqemu (${PROJECT_VERSION}) " ChangelogEntry)
if(NOT ChangelogEntry EQUAL 0)
    message(FATAL_ERROR "packaging/changelog begins with no entry for version ${PROJECT_VERSION}")
endif()
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.gz
    DEPENDS packaging/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Wireshark dissector, where Wireshark looks for Lua plugins of every user: its global Lua
# plugin folder under the prefix (with the package's /usr prefix, the one Debian's Wireshark
# reads). Under another prefix, copy or link it to ~/.local/lib/wireshark/plugins.
set(DAQEMU_WIRESHARK_LUA_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins"
    CACHE STRING "Where the Wireshark dissector is installed, relative to the prefix")
install(FILES tools/wireshark/daqemu.lua DESTINATION ${DAQEMU_WIRESHARK_LUA_DIR})

# Bash completion, where bash-completion looks for a command's file by the command's name. One
# file serves both programs, so daqclient's is a link to daqemu's.
set(DAQEMU_COMPLETION_DIR ${PROJECT_BINARY_DIR}/bash-completion)
configure_file(packaging/bash-completion/daqemu ${DAQEMU_COMPLETION_DIR}/daqemu COPYONLY)
file(CREATE_LINK daqemu ${DAQEMU_COMPLETION_DIR}/daqclient SYMBOLIC)
install(FILES ${DAQEMU_COMPLETION_DIR}/daqemu ${DAQEMU_COMPLETION_DIR}/daqclient
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The manual page of Program in section 1, made by help2man from the program's own --help and
# --version, so that it never says other than they do; packaging/<Program>.h2m.in adds the
# sections that --help has no place for. Installed compressed, as Debian's pages are. The page's
# path is the program target's property MAN_PAGE.
function(daqemu_add_man_page Program Summary)
    set(Dir ${PROJECT_BINARY_DIR}/man)
    set(Page ${Dir}/${Program}.1)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${Program}.h2m.in ${Dir}/${Program}.h2m @ONLY)
    add_custom_command(
        OUTPUT ${Page} ${Page}.gz
        COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1 --name=${Summary}
                --include=${Dir}/${Program}.h2m --output=${Page} $<TARGET_FILE:${Program}>
        COMMAND ${GZIP} -9 -n -k -f ${Page}
        DEPENDS ${Program} ${Dir}/${Program}.h2m
        COMMENT "Making the manual page ${Program}(1) from ${Program} --help"
        VERBATIM)
    add_custom_target(${Program}_man ALL DEPENDS ${Page}.gz)
    set_target_properties(${Program} PROPERTIES MAN_PAGE ${Page})
    install(FILES ${Page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daqemu)
set(CPACK_PACKAGE_VENDOR "daqemu maintainers")
set(CPACK_PACKAGE_CONTACT "${DAQEMU_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 79 characters, as Debian's tools show them on an 80-column terminal.
set(CPACK_PACKAGE_DESCRIPTION
    "daqemu stands in for a data-acquisition server while the client plugin of an\n"
    "acquisition application is developed and tested. It answers the server's text\n"
    "command channel, opens the binary data channel back to the client and streams\n"
    "sample packets at the configured rate, and can be made to misbehave on purpose.\n"
    "It runs with a window or headless, scripted through stdin. daqclient, the\n"
    "reference client, checks a stream.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# dpkg-shlibdeps derives the dependencies (Qt 6 Core, Network and Widgets, QCustomPlot's Qt 6
# build libqcustomplot2.1-qt6, the C++ runtime) from the binaries, with the versions they were
# built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
