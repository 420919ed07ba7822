# The installer's -help as its caller sees it: run with each spelling of the
# switch (under Wine through the emulator), it ends with 0 and prints every
# switch and every row of the exit-code table (read from the table itself,
# common/exit_codes.h), each code with its name.
#
#   cmake -DPROGRAM=<installer> [-DEMULATOR=<wine64>] -DEXIT_CODES=<header>
#         -P help_check.cmake

file(READ "${EXIT_CODES}" header)
string(REGEX MATCHALL "X\\(kExit[A-Za-z]+, [0-9]+, \"[a-z_]+\"" rows "${header}")
list(LENGTH rows row_count)
if(row_count LESS 10)
  message(FATAL_ERROR "only ${row_count} exit codes found in ${EXIT_CODES}")
endif()

foreach(spelling -help -HELP -h /?)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${spelling}
                  RESULT_VARIABLE code
                  OUTPUT_VARIABLE out
                  ERROR_VARIABLE err
                  TIMEOUT 60)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${spelling}: ended with ${code}\n${out}${err}")
  endif()
  foreach(switch -slient -slientrun -noshortcut -autostart "-dir <folder>"
          "-log <file>" "-progress <file>" "-lang zh|en" -uninstall
          "-help, -h, /?")
    string(FIND "${out}" "\n  ${switch} " at)
    if(at LESS 0)
      message(FATAL_ERROR "${spelling}: no line for ${switch}\n${out}")
    endif()
  endforeach()
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "X\\(kExit[A-Za-z]+, ([0-9]+), \"([a-z_]+)\"" "\\1;\\2"
           fields "${row}")
    list(GET fields 0 value)
    list(GET fields 1 name)
    string(REGEX MATCH "\n  ${value} +${name} +[a-z]" found "${out}")
    if(NOT found)
      message(FATAL_ERROR "${spelling}: no row for exit code ${value} ${name}\n${out}")
    endif()
  endforeach()
endforeach()
message(STATUS "-help: ${row_count} exit codes and every switch")
