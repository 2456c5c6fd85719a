# The Debian package: `make package` (or cpack in the build folder) writes
# brennic_VERSION_ARCH.deb. Its library dependencies are worked out by
# dpkg-shlibdeps from the programs themselves.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brennic)
set(CPACK_PACKAGE_VENDOR "Brennic team")
set(CPACK_PACKAGE_CONTACT "Brennic team <maintainers@users.noreply.c-seed-f58d67b1.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write settings and keys into a firmware image file")
set(CPACK_PACKAGE_DESCRIPTION
"Brennic rewrites a device's firmware image file (1,703,936 bytes) with the
settings of a data file (262,144 bytes), the keys of a key file (65,536 bytes),
or both. The first run keeps a backup beside the image and every later run
rebuilds the image from it, so a run can always be repeated; a failed run
leaves the image as it was.
")
if(BRENNIC_WINDOW)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
The package holds the window, brennic, whose texts are Russian, and the
command-line tool, brennic-cli, for scripts and production lines.")
else()
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
The package holds the command-line tool, brennic-cli, for scripts and
production lines.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Directories 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(BRENNIC_WINDOW)
  # Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's Russian
  # texts for the dialogs and boxes, and the plugins that reach the display.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, qt6-qpa-plugins")
  # The window's design font; without it the system's sans font stands in.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

include(CPack)
