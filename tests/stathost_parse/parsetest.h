// Helpers of the statement-parser tests: a data source with fixed variables, parsing a program
// text, and the dump block of one statement.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stathost/core/program.h"
#include "stathost/parse/grammars.h"
#include "stathost/parse/parser.h"

namespace parsetest {

using namespace stathost;
using namespace stathost::parse;

// Every input data set has the variables VARS; outputs are named records.
class FakeData : public DataSource {
public:
  explicit FakeData(std::vector<VarInfo> vars) : vars_(std::move(vars)) {}
  void *input(const std::string &name, std::string &err) override {
    std::string n = name.empty() ? last_ : name;
    if (n.empty() || n == "MISSINGDS") {
      err = "The data set cannot be read.";
      return nullptr;
    }
    last_ = n;
    return rec(n, false);
  }
  void *output(const std::string &name, std::string &) override {
    return rec(name.empty() ? "DATA" + std::to_string(++n_) : name, true);
  }
  const std::vector<VarInfo> *variables(void *ds) override {
    return ds && !static_cast<Rec *>(ds)->out ? &vars_ : nullptr;
  }
  std::string name(void *ds) override { return static_cast<Rec *>(ds)->name; }

private:
  struct Rec {
    std::string name;
    bool out;
  };
  void *rec(const std::string &n, bool out) {
    recs_.push_back(std::make_unique<Rec>(Rec{n, out}));
    return recs_.back().get();
  }
  std::vector<VarInfo> vars_;
  std::vector<std::unique_ptr<Rec>> recs_;
  std::string last_;
  int n_ = 0;
};

inline std::vector<VarInfo> default_vars() {
  return {{"t", true},  {"c", true},   {"lo", true},  {"hi", true},  {"x", true},
          {"a", false}, {"b", false},  {"dose", true}, {"n", true},  {"r", true},
          {"w", true},  {"x1", true},  {"x2", true},  {"x3", true},  {"s1", false},
          {"s2", false}, {"ab", true}, {"abc", true}, {"y", true}};
}

struct Parsed {
  std::unique_ptr<StatementParser> parser;
  std::unique_ptr<FakeData> data;
  ZParseContext ctx{};
  ParsedStep step;
  std::vector<Diagnostic> messages;
  std::string dump;

  // The dump lines of the first statement named NAME (without its name line).
  std::vector<std::string> block(const std::string &name) const {
    std::vector<std::string> out;
    bool in = false;
    size_t at = 0;
    while (at < dump.size()) {
      size_t e = dump.find('\n', at);
      std::string line = dump.substr(at, e - at);
      at = e == std::string::npos ? dump.size() : e + 1;
      if (!line.empty() && line[0] != ' ') {
        if (in) break;
        in = line == name;
        continue;
      }
      if (in) out.push_back(line.substr(2));
    }
    return out;
  }
  std::string errors() const {
    std::string s;
    for (const auto &m : messages) s += m.text + "\n";
    return s;
  }
};

// A survival-grammar parser over FakeData with its own parse context, for tests that drive the
// parser themselves (hooks, callbacks).
struct Rig {
  Program prog;
  FakeData data{default_vars()};
  StatementParser sp{survival_grammar()};
  ZParseContext ctx{};
  explicit Rig(const std::string &program)
      : prog(parse_program(program, "t.prg", {"VELMORA", "PROBIT"})) {
    sp.set_data(&data);
    sp.set_context(&ctx);
  }
  const Step &step() const { return std::get<Step>(prog.items[0]); }
  ParsedStep parse() { return sp.parse(step().statements, step().ended_by); }
};

// Parses the first step of PROGRAM (procedure VELMORA or PROBIT) with its grammar.
inline std::unique_ptr<Parsed> parse_step(const std::string &program,
                                     std::vector<VarInfo> vars = default_vars(),
                                     ZStmtHookFn hook = nullptr) {
  auto p = std::make_unique<Parsed>();
  Program prog = parse_program(program, "test.prg", {"VELMORA", "PROBIT"});
  const Step *step = nullptr;
  for (const auto &item : prog.items)
    if ((step = std::get_if<Step>(&item))) break;
  if (!step) return p;
  p->data = std::make_unique<FakeData>(std::move(vars));
  p->parser = std::make_unique<StatementParser>(builtin_grammar(step->procedure));
  p->parser->set_data(p->data.get());
  p->ctx.hook = hook;
  p->parser->set_context(&p->ctx);
  p->parser->set_keep_going(true);
  Parsed *raw = p.get();
  p->parser->on_message([raw](const Diagnostic &d) { raw->messages.push_back(d); });
  p->step = p->parser->parse(step->statements, step->ended_by);
  p->dump = dump_nodes(p->step, p->data.get(), p->ctx.inputds);
  return p;
}

} // namespace parsetest
