# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=Namespace -P EmbedFile.cmake
# Writes a source file whose Namespace::html() is the input's bytes, as an array of bytes (a
# string literal that long is beyond what -Wpedantic lets through).
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," array "${bytes}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n    " array "${array}")
file(WRITE "${OUTPUT}.tmp"
  "// Made from ${INPUT} by cmake/EmbedFile.cmake; do not edit.\n"
  "#include \"${NAME}.h\"\n\n"
  "namespace {\nconst char BYTES[] = {\n    ${array}};\n}  // namespace\n\n"
  "std::string_view ${NAME}::html() {\n  return {BYTES, ${size}};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
