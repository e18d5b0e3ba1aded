// libFuzzer target: any program text through the program reader and the statement parser of
// both procedures' grammars, with a MODEL/EFFECT hook that walks the token services. Nothing the
// text holds may crash the parser, read out of bounds or run without bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stathost/core/program.h"
#include "stathost/parse/grammars.h"
#include "stathost/parse/parser.h"

using namespace stathost;
using namespace stathost::parse;

namespace {

class Data : public DataSource {
public:
  void *input(const std::string &name, std::string &err) override {
    if (name == "NONE") {
      err = "no such data set";
      return nullptr;
    }
    return &in_;
  }
  void *output(const std::string &, std::string &) override { return &out_; }
  const std::vector<VarInfo> *variables(void *ds) override { return ds == &in_ ? &vars_ : nullptr; }
  std::string name(void *ds) override { return ds == &in_ ? "WORK.IN" : "WORK.OUT"; }

private:
  int in_ = 0, out_ = 0;
  std::vector<VarInfo> vars_{{"t", true},  {"c", true},  {"a", false}, {"b", false},
                             {"x1", true}, {"x2", true}, {"x3", true}, {"model", true}};
};

// A hook that peeks along the statement as the module's hook does.
void hook(ZParserObj *parser, ZToken *token, ZActionRec *) {
  ZToken *t = token;
  for (int i = 0; i < 4 && t; ++i) {
    volatile char c = t->len ? t->text[0] : 0;
    (void)c;
    if (t->kind == ZTOKEN_END_KIND) break;
    t = token_next(parser->scanner, t, parser);
  }
  ZToken *la = token_next(parser->scanner, nullptr, parser);
  if (la && la->len == 1 && la->text[0] == ';') token_skip(parser->scanner);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char *>(data), size);
  Program prog = parse_program(text, "fuzz.prg", {"VELMORA", "PROBIT"});
  Data ds;
  for (const auto &item : prog.items) {
    const Step *step = std::get_if<Step>(&item);
    if (!step) continue;
    for (const ZGrammar *g : {survival_grammar(), probit_grammar()}) {
      StatementParser p(g);
      ZParseContext ctx{};
      ctx.hook = (size & 1) ? &hook : nullptr;
      p.set_data(&ds);
      p.set_context(&ctx);
      p.set_keep_going(true);
      ParsedStep r = p.parse(step->statements, step->ended_by);
      std::string dump = dump_nodes(r, &ds, ctx.inputds);
      (void)dump;
    }
  }
  return 0;
}
