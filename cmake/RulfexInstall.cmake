# What `cmake --install` puts where, and the Debian packages CPack makes of it:
#   rulfex-libs    the private shared libraries that host, module and server share (lib/rulfex)
#   rulfex         rulfex-host, the module librulfex.so, the desktop entry and the icon
#   rulfex-server  rulfex-server, its systemd unit, sysusers.d file and /etc/rulfex/server.conf
include(GNUInstallDirs)

# Private: not on the linker's path, found through each binary's RUNPATH.
set(RULFEX_PRIVATE_LIBDIR lib/rulfex)
file(RELATIVE_PATH rulfex_bin_to_private
     /${CMAKE_INSTALL_BINDIR} /${RULFEX_PRIVATE_LIBDIR})
set(RULFEX_SERVER_CONFIG ${CMAKE_INSTALL_FULL_SYSCONFDIR}/rulfex/server.conf)
set(RULFEX_SYSUSERS_FILE ${CMAKE_INSTALL_PREFIX}/lib/sysusers.d/rulfex-server.conf)

set(rulfex_private_libraries
  rulfex_dataset rulfex_remote rulfex_remote_grpc_proto rulfex_remote_grpc rulfex_remote_tcp
  rulfex_report rulfex_report_ui rulfex_server rulfex_framework_core rulfex_framework)
foreach(library ${rulfex_private_libraries})
  set_target_properties(${library} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${library} LIBRARY DESTINATION ${RULFEX_PRIVATE_LIBDIR}
          COMPONENT libs NAMELINK_SKIP)
endforeach()

# The host loads the module by its plain name, so the module keeps its name link.
set_target_properties(rulfex PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
install(TARGETS rulfex LIBRARY DESTINATION ${RULFEX_PRIVATE_LIBDIR} COMPONENT host)

set_target_properties(rulfex-host rulfex-server PROPERTIES
  INSTALL_RPATH "$ORIGIN/${rulfex_bin_to_private}")
target_compile_definitions(rulfex-host PRIVATE
  RULFEX_INSTALLED_MODULE="${rulfex_bin_to_private}/librulfex.so")
install(TARGETS rulfex-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS rulfex-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)

install(FILES packaging/rulfex.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT host)
install(FILES packaging/rulfex.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT host)

configure_file(packaging/rulfex-server.service.in rulfex-server.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rulfex-server.service
        DESTINATION lib/systemd/system COMPONENT server)
install(FILES packaging/rulfex-server.sysusers RENAME rulfex-server.conf
        DESTINATION lib/sysusers.d COMPONENT server)
install(FILES packaging/server.conf
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/rulfex COMPONENT server
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
install(FILES docs/catalogo.csv DESTINATION ${CMAKE_INSTALL_DATADIR}/rulfex COMPONENT server)

foreach(pair libs:rulfex-libs host:rulfex server:rulfex-server)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES LICENSE RENAME copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

configure_file(packaging/postinst.in packaging/server/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file(packaging/conffiles.in packaging/server/conffiles @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rulfex)
set(CPACK_PACKAGE_VENDOR "Rulfex developers")
set(CPACK_PACKAGE_CONTACT "Rulfex developers <rulfex@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Menú General: menus of options for each user group")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs host server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME rulfex-libs)
set(CPACK_DEBIAN_HOST_PACKAGE_NAME rulfex)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME rulfex-server)
set(CPACK_COMPONENT_LIBS_DESCRIPTION "Rulfex private libraries shared by the host and the server")
set(CPACK_COMPONENT_HOST_DESCRIPTION
    "Rulfex host and Menú General module\n The suite's host program and the module it loads.")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Rulfex application server\n Serves the menu database over gRPC, as a systemd service.")

# Depends from the libraries the binaries link; the private ones are found in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(rulfex_libs_dependency "rulfex-libs (= ${PROJECT_VERSION})")
# What no library says: the metric-compatible fonts of the listing, Qt's Spanish texts.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS
    "${rulfex_libs_dependency}, fonts-liberation2 | fonts-liberation, qt6-translations-l10n")
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "rulfex-server (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "${rulfex_libs_dependency}, adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/server/postinst ${CMAKE_BINARY_DIR}/packaging/server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
