# Installation (`make install`, PREFIX and DESTDIR) and the Debian package
# (`make package`, CPack's DEB generator). The layout, for PREFIX=/usr:
#   /usr/lib/zads/zads-host, /usr/lib/zads/libzads.so   the host loads the
#                                  library from its own folder
#   /usr/sbin/zads-host            a link to the host
#   /usr/bin/zads                  the command-line client
#   /usr/lib/systemd/system/zads-host.service, /usr/lib/sysusers.d/zads.conf
#   /etc/default/zads-host         the settings (a conffile)
#   /usr/share/man/man1/*.1, /usr/share/bash-completion/completions/zads
# The service's folders (/var/lib/zads, /var/log/zads) are the unit's
# StateDirectory= and LogsDirectory=: systemd makes them at each start.
include(GNUInstallDirs)

# The version is the host's own (host/main.cc).
file(STRINGS ${CMAKE_SOURCE_DIR}/host/main.cc ZADS_VERSION_LINE REGEX "kHostVersion\\[\\] = ")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ZADS_VERSION "${ZADS_VERSION_LINE}")

set(ZADS_PRIVATE_DIR lib/zads)

install(TARGETS zads-host RUNTIME DESTINATION ${ZADS_PRIVATE_DIR})
install(TARGETS zads LIBRARY DESTINATION ${ZADS_PRIVATE_DIR})
install(TARGETS zads-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unit, the settings and the service user follow the prefix given at
# install time (cmake --install --prefix, CPack's /usr): cmake/install-service.cmake.
install(CODE "
  set(ZADS_DIST \"${CMAKE_SOURCE_DIR}/dist\")
  set(ZADS_STAGE \"${CMAKE_BINARY_DIR}/dist\")
  set(ZADS_PRIVATE_DIR ${ZADS_PRIVATE_DIR})
  set(ZADS_SBINDIR ${CMAKE_INSTALL_SBINDIR})
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install-service.cmake)
set(ZADS_DIST ${CMAKE_SOURCE_DIR}/dist)
# whatever pages and completions dist/ holds
file(GLOB ZADS_MAN_PAGES CONFIGURE_DEPENDS ${ZADS_DIST}/man/*.1)
install(FILES ${ZADS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB ZADS_COMPLETIONS CONFIGURE_DEPENDS ${ZADS_DIST}/completion/*.bash)
foreach(completion ${ZADS_COMPLETIONS})
  get_filename_component(command ${completion} NAME_WE)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${command})
endforeach()

# ---- the Debian package: zads_VERSION_ARCH.deb in the build folder
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zads)
set(CPACK_PACKAGE_VERSION ${ZADS_VERSION})
set(CPACK_PACKAGE_CONTACT "zads maintainers <zads@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ad server engine for internet cafes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The engine (libzads.so) serves the cafe's client machines on TCP port
9465: the ads and their versions, the client and server update packages,
and the click reports. zads-host runs it as the systemd service zads-host
and serves a read-only status page, /status.json, Prometheus /metrics and
/healthz on http://127.0.0.1:9466/ (ZADS_STATUS_ADDRESS in
/etc/default/zads-host); zads is its command-line client.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# the user comes from systemd-sysusers, else from adduser
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | adduser")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# staged through DESTDIR with the prefix /usr itself, for which the settings
# go to /etc (cmake/install-service.cmake)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${ZADS_DIST}/debian/conffiles ${ZADS_DIST}/debian/postinst
  ${ZADS_DIST}/debian/prerm ${ZADS_DIST}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
