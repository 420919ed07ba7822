# Delay-loaded system libraries of the Windows build.
#
# Windows looks for a library that a program imports first in the program's
# own folder, unless the library is one of its known libraries (the
# KnownDLLs list), which always come from the system folder. A downloaded
# installer's folder is the user's Downloads folder, so every system library
# the program uses that is not on that list on every Windows it runs on is
# delay-loaded: the executable names it in its delay-import table only, and
# the library is loaded at its first call, after the program has restricted
# the search to the system folder (restrictLibrarySearch, platform/module.h).
# tests/release checks that the executable imports known libraries only.
#
# The method, with Debian's MinGW-w64 (which ships no delay-import
# libraries): for each library a module-definition file is written from the
# toolchain's own import library (its functions, as nm lists them), and
# binutils' `dlltool --output-delaylib` makes a delay-import library of it,
# lib<name>.a, in ${CMAKE_BINARY_DIR}/delay_import. That folder comes first
# in every link's library search, so every -l<name> takes it: ours and the
# ones that the libcurl and libarchive packages add. The loading itself is
# the runtime's __delayLoadHelper2 (libmingwex, in every link), which calls
# the hook in platform/module_win.cpp first.
#
# KnownDLLs on both Windows 7 and Windows 10/11 hold advapi32, gdi32,
# kernel32, msvcrt, ole32, rpcrt4, shell32, user32 and ws2_32 among others;
# gdiplus is one on Windows 8 and later only, so it is delay-loaded too.

if(NOT WIN32)
  return()
endif()

set(KORVEL_DELAY_LOADED_LIBRARIES bcrypt crypt32 gdiplus iphlpapi oleacc version winhttp
    CACHE INTERNAL "System libraries the Windows build delay-loads")

set(KORVEL_DELAY_IMPORT_DIR ${CMAKE_BINARY_DIR}/delay_import)
file(MAKE_DIRECTORY ${KORVEL_DELAY_IMPORT_DIR})

if(KORVEL_MINGW_ARCH STREQUAL "i686")
  set(_korvel_dlltool_machine i386)
  # stdcall names carry "@<bytes>", which the library's own names lack.
  set(_korvel_dlltool_flags --kill-at)
else()
  set(_korvel_dlltool_machine i386:x86-64)
  set(_korvel_dlltool_flags)
endif()
set(_korvel_triple ${KORVEL_MINGW_ARCH}-w64-mingw32)
find_program(KORVEL_DLLTOOL ${_korvel_triple}-dlltool REQUIRED)
find_program(KORVEL_MINGW_AS ${_korvel_triple}-as REQUIRED)
find_program(KORVEL_MINGW_NM ${_korvel_triple}-nm REQUIRED)

foreach(library IN LISTS KORVEL_DELAY_LOADED_LIBRARIES)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${library}.a
                  OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${import_library}" OR NOT EXISTS "${import_library}")
    message(FATAL_ERROR "The toolchain has no import library lib${library}.a")
  endif()
  get_filename_component(import_library "${import_library}" REALPATH)
  set(delay_library ${KORVEL_DELAY_IMPORT_DIR}/lib${library}.a)
  # Made again when the toolchain's import library changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import_library})
  if(EXISTS ${delay_library} AND ${delay_library} IS_NEWER_THAN ${import_library})
    continue()
  endif()

  # The functions: code symbols ("T"); i686 names lose the leading
  # underscore that the assembler puts back.
  execute_process(COMMAND ${KORVEL_MINGW_NM} ${import_library}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${KORVEL_MINGW_NM} ${import_library} failed")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ T [^\r\n]+" lines "${symbols}")
  set(exports)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
    if(KORVEL_MINGW_ARCH STREQUAL "i686")
      string(REGEX REPLACE "^_" "" name "${name}")
    endif()
    list(APPEND exports "${name}")
  endforeach()
  list(REMOVE_DUPLICATES exports)
  list(SORT exports)
  if(NOT exports)
    message(FATAL_ERROR "No functions found in ${import_library}")
  endif()
  list(JOIN exports "\n" export_lines)
  set(definition ${KORVEL_DELAY_IMPORT_DIR}/${library}.def)
  file(WRITE ${definition} "LIBRARY \"${library}.dll\"\nEXPORTS\n${export_lines}\n")
  execute_process(
    COMMAND ${KORVEL_DLLTOOL} -m ${_korvel_dlltool_machine} ${_korvel_dlltool_flags}
            --as=${KORVEL_MINGW_AS} --input-def ${definition}
            --dllname ${library}.dll --output-delaylib ${delay_library}
    WORKING_DIRECTORY ${KORVEL_DELAY_IMPORT_DIR}
    RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    file(REMOVE ${delay_library})
    message(FATAL_ERROR "dlltool could not make ${delay_library}: ${errors}")
  endif()
endforeach()

# Before the toolchain's own folders, for every target defined after this.
link_directories(BEFORE ${KORVEL_DELAY_IMPORT_DIR})

unset(_korvel_triple)
unset(_korvel_dlltool_machine)
unset(_korvel_dlltool_flags)
