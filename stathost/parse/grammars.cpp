#include "stathost/parse/grammars.h"

#include "zgprobit.h"
#include "zgsurv.h"

namespace stathost::parse {

namespace {
// A descriptor filled once by FILL (a generated table header's filler).
template <void (*Fill)(ZGrammar *)> const ZGrammar *built() {
  static const ZGrammar g = [] {
    ZGrammar x;
    Fill(&x);
    return x;
  }();
  return &g;
}
} // namespace

const ZGrammar *survival_grammar() { return built<&zgsurv_fill>(); }
const ZGrammar *probit_grammar() { return built<&zgprobit_fill>(); }

const ZGrammar *builtin_grammar(const std::string &procedure) {
  return !procedure.empty() && procedure[0] == 'V' ? survival_grammar() : probit_grammar();
}

} // namespace stathost::parse
