# Writes OUTPUT, a header defining TORVANE_GIT_DESCRIBE as `git describe` of the
# checkout SOURCE_DIR is (empty when it is not one, as in an unpacked release),
# and touches the file only when that changes, so a build rebuilds only then.
set(describe "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE status ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the project's own checkout: not a repository that a release was unpacked in.
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} describe --always --tags --dirty
                    OUTPUT_VARIABLE describe RESULT_VARIABLE status ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      set(describe "")
    endif()
  endif()
endif()
file(WRITE ${OUTPUT}.new "#define TORVANE_GIT_DESCRIBE \"${describe}\"\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
