# Writes OUT, a C++ source holding the text of every catalogue file DIR/*.msg (in name order) as
# stathost::kBuiltinMessagesText: the texts the host is built with, against which the catalogue
# files read at run time are checked.
file(GLOB _files ${DIR}/*.msg)
list(SORT _files)
set(_text "")
foreach(_f IN LISTS _files)
  file(READ ${_f} _t)
  string(APPEND _text "${_t}\n")
endforeach()
file(WRITE ${OUT} "// Generated from stathost/messages/*.msg; do not edit.\n"
  "#include \"stathost/core/messages.h\"\n"
  "const char *const stathost::kBuiltinMessagesText = R\"msgcat(${_text})msgcat\";\n")
