// The checks of the host readers' fuzz targets, one input at a time: what must hold of any bytes
// given to the CSV reader and of any program text given to the program reader and the statement
// parser. The libFuzzer targets beside this file stop at the first input that breaks them; the
// test suite replays the inputs that once did (tests/stathost_parse/test_fuzzfinds.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stathost/core/program.h"
#include "stathost/data/csv.h"
#include "stathost/parse/grammars.h"
#include "stathost/parse/parser.h"

namespace stathost::fuzz {

// Any bytes as a data file, and as a data file with a metadata file (the input split at its
// first NUL byte when it has one), read with values and as a description: every input is read
// or refused with a DataError; a data set read has one value per row in every column, and its
// description agrees with it. False when that does not hold. The text is read from an
// exact-size copy, so that a read one byte past it is caught under AddressSanitizer.
inline bool csv_input_holds(const uint8_t *data, size_t size) {
  using namespace stathost::data;
  std::string_view all(reinterpret_cast<const char *>(data), size);
  std::string_view text = all, meta;
  if (size_t nul = all.find('\0'); nul != std::string_view::npos) {
    text = all.substr(0, nul);
    meta = all.substr(nul + 1);
  }
  std::vector<char> copy(text.begin(), text.end());
  std::string_view exact(copy.data(), copy.size());
  bool read = false;
  DataSet ds;
  try {
    ds = parse_csv(exact, "fuzz.csv", meta, "fuzz.meta.csv");
    read = true;
    for (size_t j = 0; j < ds.vars.size(); ++j)
      if ((ds.vars[j].numeric ? ds.num[j].size() : ds.chr[j].size()) != ds.nobs) return false;
  } catch (const DataError &) {
  }
  try {
    DataSet d = describe_csv(exact, "fuzz.csv", meta, "fuzz.meta.csv");
    if (!read || d.nobs != ds.nobs || d.vars.size() != ds.vars.size()) return false;
    for (size_t j = 0; j < d.vars.size(); ++j)
      if (d.vars[j].numeric != ds.vars[j].numeric || d.vars[j].length != ds.vars[j].length) return false;
  } catch (const DataError &) {
    if (read) return false;
  }
  return true;
}

// A data source of one input data set with a few variables of either type; NONE is not there.
class FuzzData : public parse::DataSource {
public:
  void *input(const std::string &name, std::string &err) override {
    if (name == "NONE") {
      err = "no such data set";
      return nullptr;
    }
    return &in_;
  }
  void *output(const std::string &, std::string &) override { return &out_; }
  const std::vector<parse::VarInfo> *variables(void *ds) override { return ds == &in_ ? &vars_ : nullptr; }
  std::string name(void *ds) override { return ds == &in_ ? "WORK.IN" : "WORK.OUT"; }

private:
  int in_ = 0, out_ = 0;
  std::vector<parse::VarInfo> vars_{{"t", true},  {"c", true},  {"a", false}, {"b", false},
                             {"x1", true}, {"x2", true}, {"x3", true}, {"model", true}};
};

// A hook that peeks along the statement as the module's hook does.
inline void fuzz_hook(ZParserObj *parser, ZToken *token, ZActionRec *) {
  using namespace stathost::parse;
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

// Any program text through the program reader and the statement parser of both procedures'
// grammars, with the hook above on MODEL/EFFECT statements when HOOK is set, and the parsed
// statements dumped. Nothing the text holds may crash the parser, read out of bounds or run
// without bound; the number of steps read.
inline int program_input(std::string_view text, bool hook) {
  using namespace stathost::parse;
  Program prog = parse_program(text, "fuzz.prg", {"VELMORA", "PROBIT"});
  FuzzData ds;
  int steps = 0;
  for (const auto &item : prog.items) {
    const Step *step = std::get_if<Step>(&item);
    if (!step) continue;
    ++steps;
    for (const ZGrammar *g : {survival_grammar(), probit_grammar()}) {
      StatementParser p(g);
      ZParseContext ctx{};
      ctx.hook = hook ? &fuzz_hook : nullptr;
      p.set_data(&ds);
      p.set_context(&ctx);
      p.set_keep_going(true);
      ParsedStep r = p.parse(step->statements, step->ended_by);
      std::string dump = dump_nodes(r, &ds, ctx.inputds);
      (void)dump;
    }
  }
  return steps;
}

}  // namespace stathost::fuzz
