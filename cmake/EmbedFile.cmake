# Writes a C++ source file that holds the bytes of another file, for the
# program to carry them built in:
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<header.h>
#         -DFUNCTION=<qualified name> -P EmbedFile.cmake
#
# The function, declared in HEADER, returns the bytes as a std::string_view.
foreach(var INPUT OUTPUT HEADER FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
# Sixteen bytes to a line, each as a character literal.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," literals "${hex}")
# (CMake's expressions have no counted repeat.)
string(REPEAT "'.x..'," 16 line_of_literals)
string(REGEX REPLACE "(${line_of_literals})" "\\1\n    " literals "${literals}")
get_filename_component(input_name "${INPUT}" NAME)

# A trailing NUL keeps the array non-empty for an empty file; it is not part
# of the bytes.
file(WRITE "${OUTPUT}" "// Made from ${input_name} by cmake/EmbedFile.cmake at build time; do not edit.
#include \"${HEADER}\"

namespace {

constexpr char kBytes[] = {
    ${literals}'\\0'};

}  // namespace

std::string_view ${FUNCTION}() { return {kBytes, sizeof kBytes - 1}; }
")
