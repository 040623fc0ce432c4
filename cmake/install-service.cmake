# Part of `cmake --install` (cmake/install.cmake): the systemd unit, the
# environment file, the sysusers.d entry and the link in sbin, for the prefix
# of this install. The settings go to /etc for the prefix /usr (the Debian
# package), else to PREFIX/etc. Without DESTDIR, the service user is made
# as the package's postinst makes it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc "${prefix}/etc")
endif()

set(ZADS_ENV_FILE "${etc}/default/zads-host")
set(ZADS_HOST_PATH "${prefix}/${ZADS_PRIVATE_DIR}/zads-host")
set(ZADS_STATE_DIR /var/lib/zads)
set(ZADS_LOG_DIR /var/log/zads)
configure_file("${ZADS_DIST}/systemd/zads-host.service.in" "${ZADS_STAGE}/zads-host.service" @ONLY)
file(INSTALL "${ZADS_STAGE}/zads-host.service" DESTINATION "${prefix}/lib/systemd/system"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${ZADS_DIST}/sysusers/zads.conf" DESTINATION "${prefix}/lib/sysusers.d"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${ZADS_DIST}/systemd/zads-host.env" DESTINATION "${etc}/default" RENAME zads-host
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# a relative link, so that a staged tree can move
set(sbin "$ENV{DESTDIR}${prefix}/${ZADS_SBINDIR}")
file(MAKE_DIRECTORY "${sbin}")
message(STATUS "Installing: ${sbin}/zads-host -> ../${ZADS_PRIVATE_DIR}/zads-host")
file(CREATE_LINK "../${ZADS_PRIVATE_DIR}/zads-host" "${sbin}/zads-host" SYMBOLIC)

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(ZADS_SYSUSERS systemd-sysusers)
  if(ZADS_SYSUSERS)
    message(STATUS "Making the service user zads (systemd-sysusers)")
    execute_process(COMMAND "${ZADS_SYSUSERS}" "${prefix}/lib/sysusers.d/zads.conf")
  else()
    message(STATUS "Make the service user: adduser --system --group --home /var/lib/zads zads")
  endif()
endif()
