# Writes a C++ source that holds every file below SOURCE_DIR as a
# tollgard::web::FileTree returned by ConsoleAssets(). A missing SOURCE_DIR
# gives an empty tree. Each text file (HTML, CSS, JavaScript, JSON, SVG, ...)
# also gets compressed copies beside it in the tree, NAME.gz (GZIP, when
# given) and NAME.br (BROTLI, when given), each only when it is smaller than
# the file: the server sends one of them to a browser that accepts it.
#   cmake -DSOURCE_DIR=dir -DOUTPUT=file.cpp [-DGZIP=gzip] [-DBROTLI=brotli] -P embed_tree.cmake
cmake_minimum_required(VERSION 3.25)

set(files "")
if(IS_DIRECTORY "${SOURCE_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
  list(SORT files)
endif()

set(body "")
set(entries "")
set(index 0)
# Appends the file at `path` to the tree as `name`.
macro(embed name path)
  file(READ "${path}" hex HEX)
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
endmacro()

get_filename_component(work_dir "${OUTPUT}" DIRECTORY)
set(work_dir "${work_dir}/console_compressed")
file(REMOVE_RECURSE "${work_dir}")
file(MAKE_DIRECTORY "${work_dir}")
set(text_extensions .html .htm .css .js .mjs .json .map .svg .txt .xml .webmanifest)

foreach(name IN LISTS files)
  embed("${name}" "${SOURCE_DIR}/${name}")
  get_filename_component(extension "${name}" LAST_EXT)
  string(TOLOWER "${extension}" extension)
  if(NOT extension IN_LIST text_extensions)
    continue()
  endif()
  file(SIZE "${SOURCE_DIR}/${name}" plain_size)
  foreach(kind gz br)
    if(kind STREQUAL "gz")
      set(program "${GZIP}")
      set(options -9 -n -c)
    else()
      set(program "${BROTLI}")
      set(options -q 11 -c)
    endif()
    if(program AND NOT "${name}.${kind}" IN_LIST files)
      set(copy "${work_dir}/${index}.${kind}")
      execute_process(COMMAND "${program}" ${options} "${SOURCE_DIR}/${name}" OUTPUT_FILE "${copy}"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "compressing ${name} failed: ${failed}")
      endif()
      file(SIZE "${copy}" copy_size)
      if(copy_size LESS plain_size)
        embed("${name}.${kind}" "${copy}")
      endif()
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${work_dir}")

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
