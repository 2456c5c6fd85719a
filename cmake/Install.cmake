# What `cmake --install` and the packages put where, in two components: `cli`
# (the command line, package brennic-cli) and `window` (package brennic). The
# window's own files (program, menu entry, icons, its manual page) are
# installed by ui/, which the top CMakeLists.txt enters with `window` as the
# default component.

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME cli)

install(TARGETS brennic-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages: the version filled in, compressed as Debian wants them, with
# no time stamp in the gzip header so that two builds give the same bytes.
file(READ ${PROJECT_SOURCE_DIR}/docs/man/latin-fallback.roff BRENNIC_MAN_FALLBACK)
function(brennic_man_page name)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${name}.1.in
                 ${PROJECT_BINARY_DIR}/man/${name}.1 @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${name}.1.gz
    COMMAND gzip -9nf -k ${name}.1
    DEPENDS ${PROJECT_BINARY_DIR}/man/${name}.1
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
    VERBATIM)
  add_custom_target(man-${name} ALL DEPENDS ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

brennic_man_page(brennic-cli)

# bash-completion loads a command's completion on first use from this folder.
install(FILES cli/brennic-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME brennic-cli)

# Each package's copyright and changelog, in its own documentation folder
# as Debian wants them (changelog.Debian: the packages carry a revision).
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND gzip -9nc changelog > changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
set(BRENNIC_CLI_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/brennic-cli)
install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${BRENNIC_CLI_DOCDIR})
# The JSON output's document, where --help and the manual page say it is.
install(FILES docs/json.md DESTINATION ${BRENNIC_CLI_DOCDIR})
if(BRENNIC_WINDOW)
  install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brennic COMPONENT window)
endif()
