# The Debian dependency of a program that needs nothing but the C library:
# "libc6 (>= X.Y)", X.Y the highest GLIBC_X.Y symbol version the program
# requires. Debian's libc6 symbols file gives each symbol the release that
# brought its version, so this is what dpkg-shlibdeps answers for the same
# program; the packaging test checks that on the build machine's architecture.
#
# Included, it defines bv_libc_depends(). Run as a script, it prints the answer:
#   cmake -DBINARY=path/to/bvuploader [-DOBJDUMP=objdump] -P libc_depends.cmake

# The libraries of Debian's libc6 package a program can be linked with.
set(BV_LIBC6_LIBRARIES
  "^(libc\\.so\\.6|libm\\.so\\.6|libpthread\\.so\\.0|libdl\\.so\\.2|librt\\.so\\.1|libresolv\\.so\\.2|libanl\\.so\\.1|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|ld-linux\\.so\\.[0-9]+)$")

function(bv_libc_depends binary objdump result_var)
  execute_process(COMMAND ${objdump} -p ${binary}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${objdump} -p ${binary} failed: ${err}")
  endif()

  # Every shared library the program needs must come from libc6; anything
  # else would need a dependency of its own, which this does not know.
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed_lines "${dump}")
  if(NOT needed_lines)
    message(FATAL_ERROR "${binary} needs no shared library: not a dynamic program")
  endif()
  foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE "NEEDED +" "" library "${line}")
    string(STRIP "${library}" library)
    if(NOT library MATCHES "${BV_LIBC6_LIBRARIES}")
      message(FATAL_ERROR "${binary} needs ${library}, which is not part of libc6")
    endif()
  endforeach()

  # "Version References" lists, library by library, the versions required.
  string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)+" versions "${dump}")
  set(highest "")
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" version "${version}")
    if(highest STREQUAL "" OR version VERSION_GREATER highest)
      set(highest "${version}")
    endif()
  endforeach()
  if(highest STREQUAL "")
    message(FATAL_ERROR "${binary} requires no GLIBC symbol version")
  endif()
  set(${result_var} "libc6 (>= ${highest})" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT BINARY)
    message(FATAL_ERROR "usage: cmake -DBINARY=program [-DOBJDUMP=objdump] -P libc_depends.cmake")
  endif()
  if(NOT OBJDUMP)
    set(OBJDUMP objdump)
  endif()
  bv_libc_depends(${BINARY} ${OBJDUMP} depends)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${depends}")
endif()
