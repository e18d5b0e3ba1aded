#include "stathost/parse/grammars.h"

#include "zgprobit.h"
#include "zgsurv.h"

namespace stathost::parse {

const ZGrammar *survival_grammar() {
  static const ZGrammar g = [] {
    ZGrammar x;
    zgsurv_fill(&x);
    return x;
  }();
  return &g;
}

const ZGrammar *probit_grammar() {
  static const ZGrammar g = [] {
    ZGrammar x;
    zgprobit_fill(&x);
    return x;
  }();
  return &g;
}

const ZGrammar *builtin_grammar(const std::string &procedure) {
  return !procedure.empty() && procedure[0] == 'V' ? survival_grammar() : probit_grammar();
}

} // namespace stathost::parse
