# Writes OUT, a C++ source holding the text of IN as stathost::output::kTemplateCatalogueText.
file(READ ${IN} _text)
file(WRITE ${OUT} "// Generated from templates.cat; do not edit.\n"
  "#include \"stathost/output/catalogue.h\"\n"
  "const char *const stathost::output::kTemplateCatalogueText = R\"catalogue(${_text})catalogue\";\n")
