# Installation layout and the Debian package. Included before the layers, so that their
# install() rules see the GNUInstallDirs variables.
include(GNUInstallDirs)

install(FILES packaging/daqemu.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The README links to docs/ and HACKING.md, so the installed copy keeps that layout.
install(FILES README.md HACKING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/protocol.md docs/operator.md docs/window.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daqemu)
set(CPACK_PACKAGE_VENDOR "daqemu maintainers")
set(CPACK_PACKAGE_CONTACT "daqemu maintainers <maintainers@users.noreply.c-seed-3a2fee09.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "daqemu stands in for a data-acquisition server while the client plugin of an acquisition\n"
    "application is developed and tested. It answers the server's text command channel,\n"
    "opens the binary data channel back to the client and streams sample packets at the\n"
    "configured rate, and can be made to misbehave on purpose. It runs with a window or\n"
    "headless, scripted through stdin. daqclient, the reference client, checks a stream.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# dpkg-shlibdeps derives the dependencies (Qt 6 Core, Network and Widgets, the C++ runtime)
# from the binaries, with the versions they were built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
