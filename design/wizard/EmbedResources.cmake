# cmake -DOUTPUT=<file.cpp> -DINPUTS=<file>|<file>... -P EmbedResources.cmake
# Writes a C++ source that defines Zeth::PackageResourceEntries(): one entry per input file,
# named by the file name without extension, holding the file's bytes unchanged.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(ARRAYS "")
set(ENTRIES "")
set(INDEX 0)
foreach(INPUT IN LISTS INPUTS)
  get_filename_component(NAME "${INPUT}" NAME_WE)
  file(READ "${INPUT}" HEX HEX)
  string(LENGTH "${HEX}" HEX_LENGTH)
  math(EXPR SIZE "${HEX_LENGTH} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
  # A trailing zero keeps the array valid for an empty file; it is not part of the data.
  string(APPEND ARRAYS "const unsigned char Resource${INDEX}[] = {${BYTES}0};\n")
  string(APPEND ENTRIES "    {\"${NAME}\", {Resource${INDEX}, ${SIZE}}},\n")
  math(EXPR INDEX "${INDEX} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from design/wizard/templates and images at build time; do not edit.
#include \"design/wizard/Zeth.ServerWizard.Resources.h\"

namespace Zeth {
namespace {
${ARRAYS}
const TResourceEntry Entries[] = {
${ENTRIES}};
}  // namespace

std::span<const TResourceEntry> PackageResourceEntries() noexcept { return Entries; }

}  // namespace Zeth
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
