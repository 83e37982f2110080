# Installs the build into a fresh prefix and runs the installed program on the
# example bibliography the way a user would: from a folder without a
# template, where the built-in copy of the shipped one is used, and with the
# installed template named by /tpl=, which must give the same page.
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

# Run from an empty directory, so no template file is found there.
foreach(run IN ITEMS built-in named)
  if(run STREQUAL "named")
    set(tpl_option "/tpl=${template}")
  else()
    set(tpl_option "")
  endif()
  execute_process(COMMAND "${program}" "${SAMPLE}" ${run}.html ${tpl_option} /silent
                  WORKING_DIRECTORY "${PREFIX}/work"
                  RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed program (${run} template) exited with ${status}:\n${console}${errors}")
  endif()
  # execute_process hands the console over with CR LF turned into LF; the
  # page below is read back byte for byte.
  if(NOT console MATCHES "--Work complete\\. Good luck!\r?\n$")
    message(FATAL_ERROR "no completion line on the console (${run} template):\n${console}")
  endif()
endforeach()

# The pages are compared in hex: file(READ) in text mode would drop the CRs.
file(READ "${PREFIX}/work/built-in.html" page HEX)
file(READ "${PREFIX}/work/named.html" named_page HEX)
if(NOT page STREQUAL named_page)
  message(FATAL_ERROR "the built-in template and the installed one give different pages")
endif()
string(LENGTH "${page}" page_length)

# The page starts with the shipped template, every line ended by CR LF (the
# template's own lines end in LF).
file(READ "${template}" template_hex HEX)
string(REGEX REPLACE "(..)" "\\1 " template_hex "${template_hex}")
string(REPLACE "0a " "0d0a" template_hex "${template_hex}")
string(REPLACE " " "" template_hex "${template_hex}")
string(LENGTH "${template_hex}" template_length)
string(SUBSTRING "${page}" 0 ${template_length} page_start)
if(NOT page_start STREQUAL template_hex)
  message(FATAL_ERROR "the page does not start with the shipped template, its lines ended by CR LF")
endif()

function(find_piece text out)
  string(HEX "${text}" hex)
  string(FIND "${page}" "${hex}" at)
  set(${out} ${at} PARENT_SCOPE)
endfunction()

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
