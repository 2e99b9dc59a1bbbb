# The Linux package: the service, the launcher and the native libraries under
# /usr/lib/pitwarden, the service on the PATH, the examples under /usr/share/doc and a
# systemd unit running the service as the user pitwarden in /var/lib/pitwarden, which the
# maintainer scripts create at installation.
set(pitwarden_libdir lib/pitwarden)

install(TARGETS pitwarden-service RUNTIME DESTINATION ${pitwarden_libdir})
if(TARGET pitwarden_launcher)
  install(TARGETS pitwarden_launcher RUNTIME DESTINATION ${pitwarden_libdir})
endif()
foreach(library pathmark osbridge)
  if(TARGET ${library})
    install(TARGETS ${library} LIBRARY DESTINATION ${pitwarden_libdir})
  endif()
endforeach()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-links)
file(CREATE_LINK ../${pitwarden_libdir}/pitwarden-service
     ${CMAKE_BINARY_DIR}/package-links/pitwarden-service SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package-links/pitwarden-service DESTINATION bin)

install(FILES
  ${PROJECT_SOURCE_DIR}/examples/adminRights.cfg
  ${PROJECT_SOURCE_DIR}/examples/hosts.txt
  ${PROJECT_SOURCE_DIR}/examples/commands.txt
  ${PROJECT_SOURCE_DIR}/examples/admins.txt
  ${PROJECT_SOURCE_DIR}/examples/log4cplus.properties
  DESTINATION share/doc/pitwarden/examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operators-guide.md DESTINATION share/doc/pitwarden)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden.sysusers
        DESTINATION lib/sysusers.d RENAME pitwarden.conf)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden.tmpfiles
        DESTINATION lib/tmpfiles.d RENAME pitwarden.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pitwarden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pitwarden")
set(CPACK_PACKAGE_CONTACT "Pitwarden developers <pitwarden@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Admin service for LFS racing simulator hosts")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs host commands from chat for users who hold the right, with an in-game admin window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst runs systemd-sysusers and systemd-tmpfiles; the shared libraries' dependencies
# are added to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "systemd | systemd-standalone-sysusers | systemd-sysusers, systemd | systemd-standalone-tmpfiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
