# Writes a C++ source that holds every file below SOURCE_DIR as a
# tollgard::web::FileTree returned by ConsoleAssets(). A missing SOURCE_DIR
# gives an empty tree.
#   cmake -DSOURCE_DIR=dir -DOUTPUT=file.cpp -P embed_tree.cmake

set(files "")
if(IS_DIRECTORY "${SOURCE_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  list(SORT files)
endif()

set(body "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${SOURCE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Every byte as \xHH: the next character is always a backslash or the
  # closing quote, so no escape runs into a following hex digit.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REPLACE "\\" "\\\\" quoted_name "${name}")
  string(REPLACE "\"" "\\\"" quoted_name "${quoted_name}")
  string(APPEND body "// ${quoted_name}\nconstexpr char kFile${index}[] = \"${escaped}\";\n")
  string(APPEND entries "      {\"${quoted_name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time from the console's built files; do not edit.
#include <string_view>

#include \"web/file_tree.h\"

namespace tollgard::web {
namespace {

${body}
}  // namespace

const FileTree& ConsoleAssets() {
  static const FileTree tree{
${entries}  };
  return tree;
}

}  // namespace tollgard::web
")

# Rewrite only on change, so an unchanged tree does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
