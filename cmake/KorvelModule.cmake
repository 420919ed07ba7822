# korvel_module(<name>
#   [SOURCES src...]        sources for every target
#   [WIN_SOURCES src...]    sources only for Windows builds
#   [POSIX_SOURCES src...]  sources only for the POSIX build
#   [MODULES mod...]        modules of ours this one stands on
#   [LIBS lib...]           external libraries it uses)
#
# Defines the library target korvel::<name> for the source folder <name>/.
#
# Layering is enforced by the include path, not by convention: each module
# gets its own include root in the build tree that holds a single link named
# after the module and pointing at its source folder. A file includes
# "<module>/<header>.h", and that resolves only for the module itself and for
# the modules it links, so including a module from a lower layer fails to
# compile. The source root itself is never on the include path.
function(korvel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;WIN_SOURCES;POSIX_SOURCES;MODULES;LIBS" ${ARGN})

  set(include_root ${CMAKE_BINARY_DIR}/module_include/${name})
  file(MAKE_DIRECTORY ${include_root})
  if(NOT EXISTS ${include_root}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${name} ${include_root}/${name} SYMBOLIC)
  endif()

  set(sources ${M_SOURCES})
  if(WIN32)
    list(APPEND sources ${M_WIN_SOURCES})
  else()
    list(APPEND sources ${M_POSIX_SOURCES})
  endif()

  set(target korvel_${name})
  set(deps)
  foreach(module IN LISTS M_MODULES)
    list(APPEND deps korvel::${module})
  endforeach()

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${include_root})
    target_link_libraries(${target} PUBLIC ${deps} ${M_LIBS})
  else()
    # A module without sources yet still exists so its place in the layers
    # is fixed; it becomes a static library once it has code.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${include_root})
    target_link_libraries(${target} INTERFACE ${deps} ${M_LIBS})
  endif()
  add_library(korvel::${name} ALIAS ${target})
endfunction()

# korvel_module_include_root(<name> <out-var>): the include root of a module,
# for targets (tests, probes) that need one module's headers only.
function(korvel_module_include_root name out)
  set(${out} ${CMAKE_BINARY_DIR}/module_include/${name} PARENT_SCOPE)
endfunction()

# korvel_number_setting(<module target> <NAME> <default> <doc>)
# A whole-number build setting (a CMake cache variable, -D<NAME>=<value>),
# from 1 up, given to the module and its users as the definition NAME.
function(korvel_number_setting target name default doc)
  set(${name} ${default} CACHE STRING "${doc}")
  if(NOT ${name} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${name} must be a whole number from 1")
  endif()
  target_compile_definitions(${target} PUBLIC ${name}=${${name}})
endfunction()
