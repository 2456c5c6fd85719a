# The Windows programs' own resources beside their code: the version
# information of each program (version.rc.in), and for the command line,
# which has no window library to bring them, the icon and a manifest.

# project(VERSION) as Windows' four numbers: 0.2 is 0,2,0,0.
set(BRENNIC_RC_VERSION_PARTS ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND BRENNIC_RC_VERSION_PARTS 0)
  else()
    list(APPEND BRENNIC_RC_VERSION_PARTS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN BRENNIC_RC_VERSION_PARTS "," BRENNIC_RC_VERSION_COMMAS)
list(JOIN BRENNIC_RC_VERSION_PARTS "." BRENNIC_RC_VERSION_DOTS)

# The manifests carry the version too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/brennic-cli.manifest.in
               ${PROJECT_BINARY_DIR}/generated/brennic-cli.manifest @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/widgets/win32/brennic.manifest.in
               ${PROJECT_BINARY_DIR}/generated/brennic.manifest @ONLY)

# Gives TARGET (a program, TARGET.exe) its version information, described as
# DESCRIPTION, and as DESCRIPTION_RU (in UTF-8) to a Russian Windows.
function(brennic_version_resource target description description_ru)
  set(BRENNIC_RC_NAME ${target})
  set(BRENNIC_RC_DESCRIPTION ${description})
  set(BRENNIC_RC_DESCRIPTION_RU ${description_ru})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
