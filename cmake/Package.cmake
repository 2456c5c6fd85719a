# The Debian packages: `make package` (or cpack in the build folder) writes
# one package per install component (cmake/Install.cmake):
#   brennic-cli_VERSION_ARCH.deb  the command line, for stations without a
#                                 screen: no Qt among its dependencies;
#   brennic_VERSION_ARCH.deb      the window, when it is built.
# Their library dependencies are worked out by dpkg-shlibdeps from each
# package's own program.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brennic)
set(CPACK_PACKAGE_VENDOR "Brennic team")
set(CPACK_PACKAGE_CONTACT "Brennic team <maintainers@users.noreply.c-seed-f58d67b1.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(brennic_summary "write settings and keys into a firmware image file")
# CPack would put one summary above each package's own description; set to
# its own default, it is left out, and each package's first line is that
# package's summary.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Directories 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(BRENNIC_WINDOW)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
# One package per component, never one for everything.
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRENNIC_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(brennic_about
"Brennic rewrites a device's firmware image file (1,703,936 bytes) with the
settings of a data file (262,144 bytes), the keys of a key file (65,536 bytes),
or both. The first run keeps a backup beside the image and every later run
rebuilds the image from it, so a run can always be repeated; a failed run
leaves the image as it was.
")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME brennic-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
"${brennic_summary} (command line)
${brennic_about}
This package holds the command-line tool, brennic-cli, for scripts and
production lines: the three operations, dry runs and checks, restoring a
backup, batches from a manifest, JSON output and an audit log. It needs no
display and no graphical toolkit.")
# libcrypto is opened by name only when a command hashes
# (cli/Sha256OpenSsl.cpp), so dpkg-shlibdeps cannot see it: the package
# that holds it here is named instead.
set(brennic_crypto_package libssl3)
find_program(BRENNIC_DPKG_QUERY dpkg-query)
if(BRENNIC_DPKG_QUERY AND OPENSSL_CRYPTO_LIBRARY)
  get_filename_component(crypto_dir ${OPENSSL_CRYPTO_LIBRARY} DIRECTORY)
  execute_process(COMMAND ${BRENNIC_DPKG_QUERY} -S ${crypto_dir}/${BRENNIC_LIBCRYPTO}
                  OUTPUT_VARIABLE crypto_owner ERROR_QUIET RESULT_VARIABLE crypto_found)
  if(crypto_found EQUAL 0 AND crypto_owner MATCHES "^([^:, ]+)")
    set(brennic_crypto_package ${CMAKE_MATCH_1})
  endif()
endif()
# libpq too is opened by name, on the first use of a PostgreSQL registry
# (registry/PostgresRegistry.cpp); SQLite is linked and found by
# dpkg-shlibdeps.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${brennic_crypto_package}, libpq5")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "bash-completion")
# The brennic packages before the split held /usr/bin/brennic-cli: this one
# takes the file over, and such a brennic cannot stay beside it.
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "brennic (<< ${BRENNIC_DEB_VERSION})")
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "brennic (<< ${BRENNIC_DEB_VERSION})")

if(BRENNIC_WINDOW)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME brennic)
  set(CPACK_DEBIAN_WINDOW_DESCRIPTION
"${brennic_summary} (window)
${brennic_about}
This package holds the window, brennic, whose texts are Russian, with its
menu entry and icons. The command-line tool is in the package brennic-cli.")
  # Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's Russian
  # texts for the dialogs and boxes, and the plugins that reach the display.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-translations-l10n, qt6-qpa-plugins")
  # The window's design font; without it the system's sans font stands in.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-wine")
endif()

include(CPack)
