# Writes OUTPUT, a C++ file defining graph::generated::Sources() over the
# files of INPUTS ("|"-separated, in load order). Each source is named
# NAME_PREFIX followed by its file name, and its text is embedded as a raw
# string literal.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(delimiter "graphqls")
set(entries "")
foreach(input ${inputs})
  get_filename_component(file_name ${input} NAME)
  file(READ ${input} text)
  # A raw string ends at the first `)delimiter"`; a source holding that
  # sequence would be cut short, so refuse it rather than embed it wrongly.
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} contains the sequence )${delimiter}\" and cannot be embedded")
  endif()
  string(APPEND entries
    "      {\"${NAME_PREFIX}${file_name}\",\n       R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from the schema sources at build time; do not edit.
#include \"graph/generated/sources.h\"

namespace graph::generated {

std::span<const graphql::schema::Source> Sources() {
  static const graphql::schema::Source kSources[] = {
${entries}  };
  return kSources;
}

}  // namespace graph::generated
")
# Rewrite only on change, so an unchanged schema does not force a rebuild.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
