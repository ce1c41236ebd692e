# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the packages' time stamps are the
# source's own, so that the same source makes the same packages. SOURCE_DATE_EPOCH when the
# caller sets it, else the last commit's time, else (an exported tree, a tarball) the time of
# the top CMakeLists.txt, which git archive and tar keep.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(cv_epoch "")
  if(EXISTS ${CPACK_CV_SOURCE_DIR}/.git)
    execute_process(COMMAND git -C ${CPACK_CV_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE cv_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE cv_failed)
    if(cv_failed)
      set(cv_epoch "")
    endif()
  endif()
  if(cv_epoch STREQUAL "")
    file(TIMESTAMP ${CPACK_CV_SOURCE_DIR}/CMakeLists.txt cv_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${cv_epoch})
endif()
