# Install rules and the Debian package (cpack -G DEB).
#
# `cmake --install` puts the server under the prefix (bin/, share/), the
# systemd unit into lib/systemd/system/ there, and creates the settings
# folder /etc/absensi-server, which the unit runs in; it never installs a
# config.yaml, which holds the operator's secrets. The package is built with
# the prefix /usr and lists the Debian packages of the shared libraries the
# binary links against, as dpkg-shlibdeps finds them.

include(GNUInstallDirs)

set(ABSENSI_PACKAGE_NAME absensi-server)
set(ABSENSI_PACKAGE_VERSION 1.0.0)
set(absensi_share ${CMAKE_INSTALL_DATADIR}/${ABSENSI_PACKAGE_NAME})
set(absensi_doc ${CMAKE_INSTALL_DATADIR}/doc/${ABSENSI_PACKAGE_NAME})
set(absensi_packaging ${CMAKE_CURRENT_LIST_DIR})

# Installed folders are 0755 whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS absensi-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped binary (cmake --install --strip, and the package) loses the
# compilers' version notes too, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/absensi-server\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
")
install(FILES ${PROJECT_SOURCE_DIR}/config.example.yaml DESTINATION ${absensi_share})
install(FILES ${PROJECT_SOURCE_DIR}/db/schema.sql ${PROJECT_SOURCE_DIR}/db/demo.sql DESTINATION ${absensi_share}/db)
install(FILES ${absensi_packaging}/copyright DESTINATION ${absensi_doc})
install(DIRECTORY DESTINATION /etc/${ABSENSI_PACKAGE_NAME})

# Made at install time, when the prefix is the one installed to (cpack
# installs with its own): the unit's ExecStart names the installed binary,
# and the changelog and manual page are compressed without a time stamp, so
# that two builds of the same sources give the same files.
set(absensi_staged ${CMAKE_CURRENT_BINARY_DIR}/packaging)
install(CODE "
  set(binary \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/absensi-server\")
  file(MAKE_DIRECTORY \"${absensi_staged}\")
  file(READ \"${absensi_packaging}/absensi-server.service.in\" unit)
  string(REPLACE \"@ABSENSI_UNIT_BINARY@\" \"\${binary}\" unit \"\${unit}\")
  file(WRITE \"${absensi_staged}/absensi-server.service\" \"\${unit}\")
  foreach(pair \"changelog;changelog.gz\" \"absensi-server.8;absensi-server.8.gz\")
    list(GET pair 0 from)
    list(GET pair 1 to)
    execute_process(COMMAND gzip -9nc \"${absensi_packaging}/\${from}\"
                    OUTPUT_FILE \"${absensi_staged}/\${to}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip of \${from} failed: \${status}\")
    endif()
  endforeach()
")
install(FILES ${absensi_staged}/absensi-server.service
        DESTINATION lib/systemd/system)
install(FILES ${absensi_staged}/changelog.gz DESTINATION ${absensi_doc})
install(FILES ${absensi_staged}/absensi-server.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ABSENSI_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ABSENSI_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "absensi developers")
set(CPACK_PACKAGE_CONTACT "absensi maintainers <maintainers@users.noreply.c-seed-f470e21f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "staff attendance back end (GraphQL over HTTP and WebSocket)")
set(CPACK_PACKAGE_DESCRIPTION
    "The back end of a staff attendance service. Staff phones log in, check\n\
whether they are close enough to the office and record clock-ins and\n\
clock-outs, with a selfie photograph when they are too far away, through\n\
GraphQL over HTTP and WebSocket. Recordings are rows of a MySQL or MariaDB\n\
database, photographs JPEG files below /var/lib/absensi-server.\n\
\n\
The package holds the server, a systemd unit that runs it as its own\n\
system user, an example settings file and the database schema.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts create the service's user with adduser; the
# libraries' packages are added by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${absensi_packaging}/postinst ${absensi_packaging}/prerm
    ${absensi_packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
