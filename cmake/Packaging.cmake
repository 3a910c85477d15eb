# Install rules and the Debian package (cpack -G DEB in the build folder gives lorvanta_1.0.5_amd64.deb): both
# programs, the service's systemd unit, the desktop entry, the autostart entry and the maintainer scripts that
# enable the service on install and leave nothing behind on purge.
include(GNUInstallDirs)
# Installing (and so packaging) takes what is built; it does not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS LorvantaService RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${PROJECT_SOURCE_DIR}/service/LorvantaFilter.service" DESTINATION lib/systemd/system)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lorvanta)
if(LORVANTA_BUILD_GUI)
    install(TARGETS Lorvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES "${PROJECT_SOURCE_DIR}/gui/lorvanta.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES "${PROJECT_SOURCE_DIR}/gui/lorvanta-autostart.desktop" DESTINATION /etc/xdg/autostart
            RENAME lorvanta.desktop)
    # Drawn at build time with the rest of the artwork.
    install(DIRECTORY "${CMAKE_BINARY_DIR}/gui/artwork/hicolor" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lorvanta")
set(CPACK_PACKAGE_VENDOR "Lorvanta")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Lorvanta developers <developers@lorvanta.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "choose which applications may use a costly network connection")
set(CPACK_PACKAGE_DESCRIPTION
    "Lorvanta counts the traffic of every application and, when the computer is on a metered connection (a phone\n\
hotspot, metered Wi-Fi, a roaming modem), lets through only the applications the user allows. A root service\n\
counts and refuses in the kernel (eBPF); the tray client switches the filter by itself when NetworkManager says\n\
the connection is metered.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries do not name: the declarative interface's modules, loaded at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml-module-qtquick2, qml-module-qtquick-controls2, qml-module-qtquick-layouts, qml-module-qtquick-window2, qml-module-qtgraphicaleffects, systemd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/cmake/debian/postinst;${PROJECT_SOURCE_DIR}/cmake/debian/prerm;${PROJECT_SOURCE_DIR}/cmake/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
