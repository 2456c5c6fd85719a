# Run as a script on every build (cmake -P, from the brennic_revision target):
# writes the source revision the programs are built from into OUTPUT, only
# when it differs from what is there, so that an unchanged revision rebuilds
# nothing and a new one rebuilds one small file.
#
# SOURCE_DIR  the source tree
# OUTPUT      the C++ file to write
# GIT         git, if found at configure time
# REVISION    set by a packager (-DBRENNIC_REVISION=...): used as it is

set(modified "")
if(NOT "${REVISION}" STREQUAL "")
  set(revision "${REVISION}")
elseif(GIT)
  # Only a checkout of this very tree counts: a tarball unpacked inside some
  # other repository must not take that repository's revision.
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  RESULT_VARIABLE failed OUTPUT_VARIABLE top
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                      RESULT_VARIABLE failed OUTPUT_VARIABLE revision
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      # Build folders inside the tree are untracked and do not make it
      # modified; --no-optional-locks keeps a build from taking the index's
      # lock from a git command run beside it.
      execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}"
                              status --porcelain --untracked-files=no
                      RESULT_VARIABLE status_failed OUTPUT_VARIABLE changes ERROR_QUIET)
      if(failed OR status_failed)
        set(revision "")
      elseif(changes STREQUAL "")
        set(modified "false")
      else()
        set(modified "true")
      endif()
    endif()
  endif()
endif()

if("${revision}" STREQUAL "")
  set(revision "unknown")
  set(modified "")
endif()
if(modified STREQUAL "true")
  set(text "revision ${revision}, modified")
elseif(modified STREQUAL "false")
  set(text "revision ${revision}, clean")
else()
  set(text "revision ${revision}")
  set(modified "std::nullopt")
endif()
# A packager's text goes into a C++ string.
string(REPLACE "\\" "\\\\" revision "${revision}")
string(REPLACE "\"" "\\\"" revision "${revision}")
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")

set(content "// Made on every build by cmake/Revision.cmake; see Version.h.
#include \"Version.h\"

namespace brennic {

const char* const kRevision = \"${revision}\";
const std::optional<bool> kModified = ${modified};
const char* const kRevisionText = \"${text}\";

} // namespace brennic
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
