# Run by cpack on the staged files before it packs them: what Debian asks of a package that the
# install rules do not do (compressed man pages, the packaging's changelog). With one package per
# component, each has its own staging folder below the temporary install folder.
set(top ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB roots LIST_DIRECTORIES true ${top}/*/usr)
if(EXISTS ${top}/usr)
  list(APPEND roots ${top}/usr)
endif()
if(NOT roots)
  message(FATAL_ERROR "prebuild: no usr/ under ${top}")
endif()
find_program(GZIP gzip REQUIRED)
foreach(usr ${roots})
  # The compiler's version notes go too, as dh_strip removes them (install/strip keeps them).
  file(GLOB_RECURSE files ${usr}/*)
  foreach(f ${files})
    if(NOT IS_SYMLINK ${f})
      file(READ ${f} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND ${CPACK_CV_STRIP} --remove-section=.comment --remove-section=.note ${f}
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endif()
  endforeach()
  # -n: no name or time stamp inside, so that the same files make the same package.
  file(GLOB_RECURSE pages ${usr}/share/man/*)
  foreach(page ${pages})
    if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK ${page})
      execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  # Every package's documents folder (each holds its copyright) gets the changelog.
  file(GLOB docs LIST_DIRECTORIES true ${usr}/share/doc/*)
  foreach(doc ${docs})
    execute_process(COMMAND ${GZIP} -9nc ${CPACK_CV_SOURCE_DIR}/packaging/linux/changelog
                    OUTPUT_FILE ${doc}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
