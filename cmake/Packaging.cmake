# The Linux package: the service and the simulated host (lfs-sim) under /usr/lib/pitwarden,
# the service on the PATH with its manual page, the operator's guide, the examples, the
# copyright and changelog under /usr/share/doc, and a systemd unit running the service as the
# user pitwarden in /var/lib/pitwarden, which the maintainer scripts create at installation.
# Nothing Windows-only: the launcher and the JNI libraries go into the Windows zip alone.
set(pitwarden_libdir lib/pitwarden)
set(PITWARDEN_PACKAGE_CONTACT
    "Pitwarden maintainers <maintainers@users.noreply.c-seed-d89cf17d.example>"
    CACHE STRING "Maintainer of the .deb: name <address>")
# The Debian revision: the packaging of one version, raised when only the packaging changes.
set(pitwarden_deb_revision 1)

install(TARGETS pitwarden-service lfs-sim RUNTIME DESTINATION ${pitwarden_libdir})

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-links)
file(CREATE_LINK ../${pitwarden_libdir}/pitwarden-service
     ${CMAKE_BINARY_DIR}/package-links/pitwarden-service SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package-links/pitwarden-service DESTINATION bin)

# What is made at build time: the manual page from the service's --help, the changelog entry
# of this version.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(pitwarden_docs_script ${PROJECT_SOURCE_DIR}/packaging/linux/make_docs.py)
set(pitwarden_manpage ${CMAKE_BINARY_DIR}/package-docs/pitwarden-service.8.gz)
set(pitwarden_changelog ${CMAKE_BINARY_DIR}/package-docs/changelog.Debian.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-docs)
add_custom_command(
  OUTPUT ${pitwarden_manpage}
  COMMAND Python3::Interpreter ${pitwarden_docs_script} manpage ${PROJECT_SOURCE_DIR}
          ${PITWARDEN_VERSION_FILE} ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden-service.8.in
          $<TARGET_FILE:pitwarden-service> ${pitwarden_manpage}
  DEPENDS pitwarden-service ${pitwarden_docs_script} ${PITWARDEN_VERSION_FILE}
          ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden-service.8.in
  COMMENT "Writing the manual page pitwarden-service(8)"
  VERBATIM)
add_custom_command(
  OUTPUT ${pitwarden_changelog}
  COMMAND Python3::Interpreter ${pitwarden_docs_script} changelog ${PROJECT_SOURCE_DIR}
          ${PITWARDEN_VERSION_FILE} ${pitwarden_deb_revision} ${PITWARDEN_PACKAGE_CONTACT}
          ${pitwarden_changelog}
  DEPENDS ${pitwarden_docs_script} ${PITWARDEN_VERSION_FILE}
  COMMENT "Writing the package's changelog"
  VERBATIM)
add_custom_target(pitwarden_package_docs ALL DEPENDS ${pitwarden_manpage} ${pitwarden_changelog})
install(FILES ${pitwarden_manpage} DESTINATION share/man/man8)

set(pitwarden_docdir share/doc/pitwarden)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/adminRights.cfg
  ${PROJECT_SOURCE_DIR}/examples/hosts.txt
  ${PROJECT_SOURCE_DIR}/examples/commands.txt
  ${PROJECT_SOURCE_DIR}/examples/admins.txt
  ${PROJECT_SOURCE_DIR}/examples/log4cplus.properties
  DESTINATION ${pitwarden_docdir}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/operators-guide.md
              ${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${pitwarden_changelog}
        DESTINATION ${pitwarden_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides
        DESTINATION share/lintian/overrides RENAME pitwarden)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden.sysusers
        DESTINATION lib/sysusers.d RENAME pitwarden.conf)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/pitwarden.tmpfiles
        DESTINATION lib/tmpfiles.d RENAME pitwarden.conf)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pitwarden)
# The version is known once the build has worked it out; cpack reads it then.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackagingVersion.cmake.in
               ${CMAKE_BINARY_DIR}/PackagingVersion.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/PackagingVersion.cmake)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${pitwarden_deb_revision})
set(CPACK_PACKAGE_VENDOR "Pitwarden")
set(CPACK_PACKAGE_CONTACT "${PITWARDEN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "admin service for LFS racing simulator hosts")
# The long description; cpack indents it and marks the empty line as Debian's format has it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pitwarden connects over InSim to the LFS hosts listed in hosts.txt and
runs host commands typed in chat ($kick Bob becomes /kick Bob) for users who
hold the right. Host administrators edit admins, rights and commands in an
in-game window.

The package runs it as a systemd unit in /var/lib/pitwarden, not enabled at
installation, and carries a simulated LFS host for trying it out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst runs systemd-sysusers and systemd-tmpfiles, and the maintainer scripts
# deb-systemd-helper and deb-systemd-invoke; the shared libraries' dependencies are added to
# these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "systemd | systemd-standalone-sysusers | systemd-sysusers, systemd | systemd-standalone-tmpfiles, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/postinst ${PROJECT_SOURCE_DIR}/packaging/linux/prerm
    ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
