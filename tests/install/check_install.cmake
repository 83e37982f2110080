# Installs the build into a fresh prefix and runs the installed program on the
# example bibliography with the installed template, the way a user would.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch dir> -DSAMPLE=<sample.bbl>
#         -DBINDIR=bin -DDATADIR=share -DMANDIR=share/man -P check_install.cmake
foreach(var BUILD_DIR PREFIX SAMPLE BINDIR DATADIR MANDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
file(MAKE_DIRECTORY "${PREFIX}/work")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

set(program "${PREFIX}/${BINDIR}/quillmark")
set(template "${PREFIX}/${DATADIR}/quillmark/html_head.txt")
foreach(file "${program}" "${template}" "${PREFIX}/${MANDIR}/man1/quillmark.1")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Run from an empty directory, so nothing but the installed template can be found.
execute_process(COMMAND "${program}" "${SAMPLE}" sample.html "/tpl=${template}" /silent
                WORKING_DIRECTORY "${PREFIX}/work"
                RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed program exited with ${status}:\n${console}${errors}")
endif()
# execute_process hands the console over with CR LF turned into LF; the
# page below is read back byte for byte.
if(NOT console MATCHES "--Work complete\\. Good luck!\r?\n$")
  message(FATAL_ERROR "no completion line on the console:\n${console}")
endif()

# The page is compared in hex: file(READ) in text mode would drop the CRs.
file(READ "${PREFIX}/work/sample.html" page HEX)
string(LENGTH "${page}" page_length)
file(STRINGS "${template}" template_lines LIMIT_COUNT 1)
list(GET template_lines 0 first_line)

function(find_piece text out)
  string(HEX "${text}" hex)
  string(FIND "${page}" "${hex}" at)
  set(${out} ${at} PARENT_SCOPE)
endfunction()

find_piece("${first_line}\r\n" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the page does not start with the template's first line '${first_line}' and CR LF")
endif()
foreach(piece "<table>\r\n<tr><td bgcolor=\"white\"><li><a class=\"int\" href=\"#books\">"
              "<a name=\"1\" class=\"int\">[1]</a>"
              "<a name=\"7\" class=\"int\">[7]</a>")
  find_piece("${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the page lacks '${piece}'")
  endif()
endforeach()
string(HEX "</td></tr>\n\r\n</html>   \t\r\n" ending)
string(LENGTH "${ending}" ending_length)
math(EXPR tail_at "${page_length} - ${ending_length}")
string(SUBSTRING "${page}" ${tail_at} -1 tail)
if(NOT tail STREQUAL ending)
  message(FATAL_ERROR "the page does not end with the last entry row and the closing line")
endif()
file(REMOVE_RECURSE "${PREFIX}")
