# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staging directory after the
# install rules have filled it and before the package is made: turns what
# "cmake --install" lays out under /usr into what a Debian package holds.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(doc "${root}/usr/share/doc/bvuploader")
if(NOT EXISTS "${root}/usr/bin/bvuploader")
  message(FATAL_ERROR "staging directory without usr/bin/bvuploader: ${root}")
endif()

set(data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Stripped as dh_strip strips a program: no symbols, debugging sections or
# compiler comments. CMAKE_STRIP is the cross strip in a cross build.
execute_process(COMMAND "${CPACK_BV_STRIP}" --remove-section=.comment --remove-section=.note
    "${root}/usr/bin/bvuploader"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CPACK_BV_STRIP} usr/bin/bvuploader: ${err}")
endif()

# Compressed as Debian wants: best compression, no name or time stamp in the
# header, so the same text always gives the same bytes.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${err}")
  endif()
endfunction()

# The options file: shipped as the example beside the documentation, packaged
# as the file the unit reads, a conffile (deb/conffiles), so that dpkg keeps
# the operator's settings on upgrade and removes them on purge.
file(MAKE_DIRECTORY "${root}/etc/default")
file(RENAME "${doc}/bvuploader.default" "${root}/etc/default/bvuploader")

gzip_in_place("${root}/usr/share/man/man1/bvuploader.1")

file(COPY "${CPACK_BV_DEB_DIR}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${data_mode})
# The package's version has no Debian revision: a native package, whose
# changelog is changelog.gz.
file(COPY "${CPACK_BV_DEB_DIR}/changelog" DESTINATION "${doc}" FILE_PERMISSIONS ${data_mode})
gzip_in_place("${doc}/changelog")

# Lintian's verdicts this package answers rather than follows, each with its
# reason beside it.
file(COPY "${CPACK_BV_DEB_DIR}/lintian-overrides" DESTINATION "${root}/usr/share/lintian/overrides"
  FILE_PERMISSIONS ${data_mode})
file(RENAME "${root}/usr/share/lintian/overrides/lintian-overrides" "${root}/usr/share/lintian/overrides/bvuploader")
# A static program's: lintian takes a static position-independent one for a
# shared library.
if(CPACK_BV_STATIC_PIE)
  file(READ "${CPACK_BV_DEB_DIR}/lintian-overrides-static-pie" static_overrides)
  file(APPEND "${root}/usr/share/lintian/overrides/bvuploader" "${static_overrides}")
elseif(CPACK_BV_STATIC)
  file(READ "${CPACK_BV_DEB_DIR}/lintian-overrides-static" static_overrides)
  file(APPEND "${root}/usr/share/lintian/overrides/bvuploader" "${static_overrides}")
endif()
