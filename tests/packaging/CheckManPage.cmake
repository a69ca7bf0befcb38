# Fails when an option that PROGRAM --help prints is missing from the manual page MAN_PAGE, or when
# man, formatting the page for an 80-column terminal, warns (as of a line it cannot break).
#   cmake -DPROGRAM=<binary> -DMAN_PAGE=<page.1> -P CheckManPage.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE Help RESULT_VARIABLE Status)
if(NOT Status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help ended with status ${Status}")
endif()
file(READ ${MAN_PAGE} Page)
# The page as text: roff writes a minus sign as \- and switches fonts with \fB, \fI, \fR, \fP.
string(REPLACE "\\-" "-" Page "${Page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" Page "${Page}")

# Both texts as lists of words made of letters, digits and hyphens. An option is a word of one or
# two hyphens and a letter, so that "time-stamped" and -1 are none.
string(REGEX REPLACE "[^A-Za-z0-9-]+" ";" HelpWords "${Help}")
string(REGEX REPLACE "[^A-Za-z0-9-]+" ";" PageWords "${Page}")
set(Checked "")
set(Missing "")
foreach(Word IN LISTS HelpWords)
    if(Word MATCHES "^--?[A-Za-z][A-Za-z0-9-]*$" AND NOT Word IN_LIST Checked)
        list(APPEND Checked ${Word})
        if(NOT Word IN_LIST PageWords)
            list(APPEND Missing ${Word})
        endif()
    endif()
endforeach()
if(NOT Checked)
    message(FATAL_ERROR "${PROGRAM} --help prints no option")
endif()
if(Missing)
    list(JOIN Missing ", " Missing)
    message(FATAL_ERROR "${MAN_PAGE} does not mention ${Missing}, which ${PROGRAM} --help prints")
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
            man --warnings -E UTF-8 -l -Tutf8 -Z ${MAN_PAGE}
    OUTPUT_QUIET ERROR_VARIABLE Warnings RESULT_VARIABLE Status)
if(NOT Status EQUAL 0 OR Warnings)
    message(FATAL_ERROR "man ${MAN_PAGE} ends with status ${Status} and says:\n${Warnings}")
endif()

list(JOIN Checked " " Checked)
message(STATUS "${MAN_PAGE} mentions every option of --help: ${Checked}")
