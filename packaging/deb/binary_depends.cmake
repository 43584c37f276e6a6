# The Debian dependencies of a program, worked out from the program itself the
# way dpkg-shlibdeps works them out: one for each package that provides a
# shared library the program needs (its NEEDED entries), sorted by name, each
# asking for the lowest release that has every symbol the program uses. The
# packaging test checks that this is what dpkg-shlibdeps answers on the build
# machine's architecture.
#
# Included, it defines bv_binary_depends(). Run as a script, it prints the answer:
#   cmake -DBINARY=path/to/bvuploader [-DOBJDUMP=objdump] [-DARCH=arm64] -P binary_depends.cmake
# ARCH, the program's Debian architecture, is the build machine's unless given.

# The packages a program may take libraries from, a row each: the package, how
# its lowest release is found, and a pattern for the names of its libraries.
#   GLIBC_  the highest GLIBC_X.Y symbol version the program requires: libc6's
#           symbols file gives each symbol the release that brought its
#           version, so X.Y is the release (and Debian's cross C libraries
#           ship no symbols file to read)
#   dpkg    the package's symbols file for the program's architecture
#           (/var/lib/dpkg/info/PACKAGE:ARCH.symbols, as dpkg names it for a
#           Multi-Arch: same library package): the highest release among the
#           symbols the program imports; its shlibs file where there is none
set(BV_DEPENDS_TABLE
  "libc6,GLIBC_,^(libc\\.so\\.6|libm\\.so\\.6|libpthread\\.so\\.0|libdl\\.so\\.2|librt\\.so\\.1|libresolv\\.so\\.2|libanl\\.so\\.1|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+|ld-linux\\.so\\.[0-9]+)$"
  "libc-ares2,dpkg,^libcares\\.so\\.2$")

set(BV_DPKG_INFO /var/lib/dpkg/info)

# The highest of VERSIONS in Debian's order (1.11.0~rc1 before 1.11.0), or "".
function(bv_highest_version versions result_var)
  list(REMOVE_DUPLICATES versions)
  set(highest "")
  foreach(version IN LISTS versions)
    set(older 0)
    if(NOT highest STREQUAL "")
      execute_process(COMMAND dpkg --compare-versions "${version}" gt "${highest}"
        RESULT_VARIABLE older)
    endif()
    if(older EQUAL 0)
      set(highest "${version}")
    endif()
  endforeach()
  set(${result_var} "${highest}" PARENT_SCOPE)
endfunction()

# The dependency on PACKAGE for LIBRARY from the package's dpkg files. In the
# symbols file "LIBRARY TEMPLATE" opens the library's part, " SYMBOL@VERSION
# RELEASE" lines follow, and #MINVER# in the template becomes "(>= RELEASE)";
# a shlibs file has a line "NAME SOVERSION DEPENDENCY" for NAME.so.SOVERSION.
function(bv_dpkg_depends package library arch imports result_var)
  set(info ${BV_DPKG_INFO}/${package}:${arch})
  if(NOT EXISTS ${info}.symbols)
    string(REGEX REPLACE "^(.*)\\.so\\.(.*)$" "\\1 \\2 " shlibs_key "${library}")
    if(EXISTS ${info}.shlibs)
      file(STRINGS ${info}.shlibs lines REGEX "^${shlibs_key}")
    endif()
    if(NOT lines)
      message(FATAL_ERROR "no symbols or shlibs file of ${package}:${arch} names ${library}: "
        "is it installed? scripts/setup.sh ${package}:${arch}")
    endif()
    list(GET lines 0 line)
    string(REPLACE "${shlibs_key}" "" line "${line}")
    set(${result_var} "${line}" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS ${info}.symbols lines)
  set(template "")
  set(releases "")
  set(in_library FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ *|#][^ ]*) (.*)$")
      set(in_library FALSE)
      if(CMAKE_MATCH_1 STREQUAL library)
        set(in_library TRUE)
        set(template "${CMAKE_MATCH_2}")
      endif()
    elseif(in_library AND line MATCHES "^ ([^ ]+) ([^ ]+)")
      list(FIND imports "${CMAKE_MATCH_1}" imported)
      if(imported GREATER -1)
        list(APPEND releases "${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()
  if(template STREQUAL "")
    message(FATAL_ERROR "${info}.symbols has no part for ${library}")
  endif()
  # A program that imports none of the listed symbols gets no lowest release.
  bv_highest_version("${releases}" highest)
  if(highest STREQUAL "")
    string(REPLACE " #MINVER#" "" template "${template}")
  else()
    string(REPLACE "#MINVER#" "(>= ${highest})" template "${template}")
  endif()
  set(${result_var} "${template}" PARENT_SCOPE)
endfunction()

function(bv_binary_depends binary objdump arch result_var)
  execute_process(COMMAND ${objdump} -p -T ${binary}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${objdump} -p -T ${binary} failed: ${err}")
  endif()

  # The symbols the program imports, named as a symbols file names them:
  # SYMBOL@VERSION, or SYMBOL@Base from a library that does not version them.
  string(REGEX MATCHALL "\\*UND\\*[ \t]+[0-9a-f]+ +(\\([^)\n]+\\)|Base) +[^ \n]+" undefined "${dump}")
  set(imports "")
  foreach(line IN LISTS undefined)
    string(REGEX REPLACE ".* \\(?([^ ()]+)\\)? +([^ ]+)$" "\\2@\\1" symbol "${line}")
    list(APPEND imports "${symbol}")
  endforeach()

  # Every shared library the program needs must come from a package of the
  # table: another would need a dependency this does not know.
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed_lines "${dump}")
  if(NOT needed_lines)
    message(FATAL_ERROR "${binary} needs no shared library: not a dynamic program")
  endif()
  set(depends "")
  foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE "NEEDED +" "" library "${line}")
    string(STRIP "${library}" library)
    set(dependency "")
    foreach(row IN LISTS BV_DEPENDS_TABLE)
      string(REGEX MATCH "^([^,]+),([^,]+),(.*)$" row "${row}")
      set(package "${CMAKE_MATCH_1}")
      set(how "${CMAKE_MATCH_2}")
      if(NOT library MATCHES "${CMAKE_MATCH_3}")
        continue()
      elseif(how STREQUAL "dpkg")
        bv_dpkg_depends(${package} ${library} ${arch} "${imports}" dependency)
      else()
        string(REGEX MATCHALL "${how}[0-9]+(\\.[0-9]+)+" versions "${dump}")
        string(REPLACE "${how}" "" versions "${versions}")
        bv_highest_version("${versions}" highest)
        if(highest STREQUAL "")
          message(FATAL_ERROR "${binary} requires no ${how} symbol version")
        endif()
        set(dependency "${package} (>= ${highest})")
      endif()
      break()
    endforeach()
    if(dependency STREQUAL "")
      message(FATAL_ERROR "${binary} needs ${library}, which no package in "
        "binary_depends.cmake's table provides")
    endif()
    list(APPEND depends "${dependency}")
  endforeach()
  list(REMOVE_DUPLICATES depends)
  list(SORT depends)
  list(JOIN depends ", " depends)
  set(${result_var} "${depends}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT BINARY)
    message(FATAL_ERROR "usage: cmake -DBINARY=program [-DOBJDUMP=objdump] [-DARCH=arch] "
      "-P binary_depends.cmake")
  endif()
  if(NOT OBJDUMP)
    set(OBJDUMP objdump)
  endif()
  if(NOT ARCH)
    execute_process(COMMAND dpkg --print-architecture
      OUTPUT_VARIABLE ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  bv_binary_depends(${BINARY} ${OBJDUMP} ${ARCH} depends)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${depends}")
endif()
