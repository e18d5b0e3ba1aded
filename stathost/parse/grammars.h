// The two procedures' grammar descriptors on the host side, built from the same generated
// tables as the module's builders (for --dump-statements and the tests).
#pragma once

#include <string>

#include "host/zstmt.h"

namespace stathost::parse {

// The grammar of the procedure NAME (upper case): the survival grammar for names beginning with
// V, the PROBIT grammar for every other name (as the module's statement set-up chooses).
const ZGrammar *builtin_grammar(const std::string &procedure);
const ZGrammar *survival_grammar();
const ZGrammar *probit_grammar();

} // namespace stathost::parse
