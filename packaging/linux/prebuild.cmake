# Run by cpack on the staged files before it packs them: what Debian asks of a package that the
# install rules do not do (compressed man pages, the packaging's changelog).
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(NOT EXISTS ${root}/usr)
  message(FATAL_ERROR "prebuild: no usr/ under ${root}")
endif()
find_program(GZIP gzip REQUIRED)
# -n: no name or time stamp inside, so that the same files make the same package.
file(GLOB_RECURSE pages ${root}/usr/share/man/*)
foreach(page ${pages})
  if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK ${page})
    execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
set(doc ${root}/usr/${CPACK_CV_DOCDIR})
file(MAKE_DIRECTORY ${doc})
execute_process(COMMAND ${GZIP} -9nc ${CPACK_CV_SOURCE_DIR}/packaging/linux/changelog
                OUTPUT_FILE ${doc}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
