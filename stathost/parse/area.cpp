// Host area "parse": installs the statement, token and variable-list term services and the
// --dump-statements command.
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "stathost/core/host.h"
#include "stathost/core/runner.h"
#include "stathost/data/handles.h"
#include "stathost/parse/grammars.h"
#include "stathost/parse/parser.h"

namespace stathost::parse {
namespace {

// Data sets as the parser sees them, through the data area: an input handle is the data
// area's reader (valid until the step ends), an output handle its output record. A data set that
// cannot be opened has had its ERROR message from the data area already.
class HostData : public DataSource {
public:
  explicit HostData(Host &h) : host_(h) {}

  // Without a name, the data set most recently written by an earlier step stands in (one only
  // read, or named by a step that failed, does not).
  void *input(const std::string &name, std::string &err) override {
    const std::string n = name.empty() ? data::last_written(host_) : name;
    if (n.empty()) {
      err = "There is no data set to read: give DATA= on the procedure statement (no earlier step "
            "of the run has written a data set that could stand in for it).";
      return nullptr;
    }
    ZDsReader *r = data::open_input(host_, n);
    if (!r) {
      err = "-";  // reported by the data area
      return nullptr;
    }
    const data::DataSet *ds = data::dataset_of(r);
    auto &info = inputs_[r];
    info.vars.clear();
    if (ds) {
      for (const auto &v : ds->variables()) info.vars.push_back({v.name, v.numeric});
      info.name = ds->libname + "." + ds->member;
    } else {
      info.name = n;
    }
    return r;
  }

  void *output(const std::string &name, std::string &err) override {
    std::string n = name.empty() ? "WORK.DATA" + std::to_string(++ndefault_) : name;
    void *o = data::open_output(host_, n);
    if (!o) {
      err = "-";
      return nullptr;
    }
    outputs_[o] = n;
    return o;
  }

  const std::vector<VarInfo> *variables(void *ds) override {
    auto it = inputs_.find(ds);
    return it == inputs_.end() ? nullptr : &it->second.vars;
  }

  std::string name(void *ds) override {
    auto it = inputs_.find(ds);
    if (it != inputs_.end()) return it->second.name;
    auto ot = outputs_.find(ds);
    return ot != outputs_.end() ? ot->second : std::string("?");
  }

  // Handles live until the step ends.
  void step_end() {
    inputs_.clear();
    outputs_.clear();
  }

private:
  struct Input {
    std::string name;
    std::vector<VarInfo> vars;
  };
  Host &host_;
  int ndefault_ = 0;
  std::map<void *, Input> inputs_;
  std::map<void *, std::string> outputs_;
};

struct ParseState {
  std::unique_ptr<HostData> data;
  std::vector<std::unique_ptr<StatementParser>> parsers;  // the nodes live with their parser
  std::map<std::pair<void *, int>, uint64_t> sections;
  std::vector<ParsedStep> steps;
};

HostData &host_data(Host &h) {
  auto &st = h.state<ParseState>();
  if (!st.data) st.data = std::make_unique<HostData>(h);
  return *st.data;
}

void report(Host &h, const Diagnostic &d) {
  // A NUL byte in a value (a quoted string may hold one) is shown, not the end of the message.
  std::string a[3];
  for (size_t i = 0; i < 3 && i < d.args.size(); ++i) a[i] = visible_nul(d.args[i]);
  h.issue(d.set, d.number, a[0].c_str(), a[1].c_str(), a[2].c_str(), d.file.c_str(), d.line, d.column);
}

// The BY statement's variables and options go to the data area's reader of the input.
void pass_by(Host &h, const ParsedStep &r, void *input) {
  const ZStmtSlot *by = zstmtslot(r.head, 0);
  const std::vector<VarInfo> *vars = input ? host_data(h).variables(input) : nullptr;
  if (!by || !vars || by->set != ZSLOT_LIST) return;
  std::vector<data::ByVariable> list;
  for (int i = 0; i < by->value.list.count; ++i) {
    uint32_t v = static_cast<const uint32_t *>(by->ptr)[i];
    if (v < 1 || v > vars->size()) continue;
    list.push_back({(*vars)[v - 1].name, i < static_cast<int>(r.by_descending.size()) && r.by_descending[i]});
  }
  data::set_by(h, static_cast<ZDsReader *>(input), std::move(list), r.by_notsorted);
}

// "Variable X is not found" (174/6, the name as length and text) says where the statement names X.
std::string name_place(Host &h, const std::string &text, va_list args) {
  const int len = va_arg(args, int);
  const char *name = va_arg(args, const char *);
  std::string file;
  int line = 0, column = 0;
  if (!name || len <= 0 || !active_name_position(std::string_view(name, size_t(len)), file, line, column))
    return text;
  return h.messages().format(3, 212, text.c_str(), file.c_str(), line, column);
}

// ---- services ---------------------------------------------------------------------------------

int svc_statements_parse(const ZGrammar *grammar, ZStmtCallback *table) {
  Host *h = Host::current();
  if (!h || !grammar || !h->step().step) return 1;
  auto &st = h->state<ParseState>();
  auto *area = reinterpret_cast<ZParseContext *>(h->proc_record()[ZPROCREC_PARSER]);
  st.parsers.push_back(std::make_unique<StatementParser>(grammar));
  StatementParser &p = *st.parsers.back();
  p.set_data(&host_data(*h));
  p.set_context(area);
  p.set_callbacks(table);
  p.set_list_pool(reinterpret_cast<ZPool *>(h->ctx()->slot[ZHC_TASKPOOL]));   // freed at step end
  // Out of memory ends the step, as the module's own blocks do.
  p.on_no_memory([h](uint64_t size) { h->no_memory_end(int64_t(size)); });
  p.on_statement([h](const std::string &kw) { h->set_finished_statement(kw); });
  p.on_message([h](const Diagnostic &d) { report(*h, d); });
  const Step &step = *h->step().step;
  if (area) {
    area->head = nullptr;
    area->status = 0;
  }
  ParsedStep r = p.parse(step.statements, step.ended_by);
  if (area) area->head = r.head;
  pass_by(*h, r, area ? area->inputds : nullptr);
  int errors = r.errors;
  st.steps.push_back(std::move(r));
  return errors;
}

// Handed the procedure handle (as the statement callbacks do), the services read the statement
// being parsed; with no token they give the token the parser has just read.
ZToken *svc_token_next(void *scanner, ZToken *token, void *arg) {
  Host *h = Host::current();
  if (h && scanner && scanner == h->proc_info()) {
    scanner = active_scanner();
    if (!scanner) return nullptr;
    if (!token) return current_token(scanner);
  }
  return token_next(scanner, token, arg);
}
void svc_token_skip(void *scanner) {
  Host *h = Host::current();
  if (h && scanner && scanner == h->proc_info()) scanner = active_scanner();
  token_skip(scanner);
}

int svc_stmt_value_get(const ZToken *t, double *v) {
  if (!t || !v) return 1;
  if (t->kind == ZTK_INT || t->kind == ZTK_NBR || (t->kind >= ZTK_DATE && t->kind <= ZTK_DATETIME) ||
      t->kind == ZTK_MISSING) {
    *v = t->value;
    return 0;
  }
  return 1;
}

// Grows a slot list by one element of SIZE bytes; returns its index. Value lists come from the
// step's pool, as the parser's own do, and go with it when the step ends.
int32_t list_grow(ZSlotList *list, int32_t size) {
  Host *h = Host::current();
  if (!h || !list || size <= 0 || size > 64) return -1;
  auto &L = list->value.list;
  if (L.count < 0 || L.capacity < 0 || L.count > L.capacity) return -2;
  if (L.count == L.capacity) {
    if (L.capacity > (1 << 24)) return -3;
    int32_t cap = L.capacity ? L.capacity * 2 : 8;
    ZPool *pool = reinterpret_cast<ZPool *>(h->ctx()->slot[ZHC_TASKPOOL]);
    void *p = pool->alloc(pool, static_cast<uint64_t>(cap) * size, 0x3002);
    if (!p) {  // out of memory: reported here, the caller ends the statement or the step
      h->no_memory(int64_t(cap) * size);
      return -4;
    }
    if (L.count && list->ptr) std::memcpy(p, list->ptr, static_cast<size_t>(L.count) * size);
    if (list->ptr) pool->free(pool, list->ptr, -1, 4);
    list->ptr = p;
    L.capacity = cap;
  }
  return L.count++;
}

int32_t svc_term_level_set(ZSlotList *list, int32_t size) { return list_grow(list, size); }

int64_t svc_term_new(void *, ZSlotList *, int32_t, int32_t, const char *, int32_t, const char *,
                     int32_t, int32_t kind) {
  return kind;
}

int svc_term_add(ZParseContext *pctx, void *ds, int32_t, const char *first, int32_t firstlen,
                 const char *second, int32_t secondlen, ZSlotList *list, int32_t, int32_t kind,
                 int64_t) {
  Host *h = Host::current();
  if (!h || !list) return 1;
  // The data set is the parse context's input: a reader of the data area.
  const std::vector<VarInfo> *vars = ds ? host_data(*h).variables(ds) : nullptr;
  std::vector<VarInfo> other;
  if (!vars && ds) {
    if (const data::DataSet *set = data::dataset_of(static_cast<const ZDsReader *>(ds))) {
      for (const auto &v : set->variables()) other.push_back({v.name, v.numeric});
      vars = &other;
    }
  }
  if (!vars) return 1;
  std::string a = first && firstlen > 0 ? std::string(first, firstlen) : "";
  std::string b = second && secondlen > 0 ? std::string(second, secondlen) : "";
  std::vector<uint32_t> idx;
  std::string err;
  if (!expand_varlist(*vars, kind, a, b, idx, err)) {
    h->issue(3, 211, err.c_str());
    if (pctx && pctx->status == 0) pctx->status = 2000;  // the statement fails
    return 1;
  }
  for (uint32_t i : idx) {
    int32_t k = list_grow(list, 4);
    if (k < 0) return 1;
    static_cast<uint32_t *>(list->ptr)[k] = i + 1;
  }
  return 0;
}

uint64_t svc_section_get(void *proc, int32_t section) {
  Host *h = Host::current();
  if (!h) return 0;
  auto &s = h->state<ParseState>().sections;
  auto it = s.find({proc, section});
  return it == s.end() ? 0 : it->second;
}

void svc_section_begin(void *proc, int32_t section, int32_t begin) {
  Host *h = Host::current();
  if (!h) return;
  auto &s = h->state<ParseState>().sections;
  if (begin) s[{proc, section}] = 1;
  else s.erase({proc, section});
}

void svc_stmt_attach(void *, void *) {}

// ---- --dump-statements ------------------------------------------------------------------------

// One step's parsed statements on standard output; 1 after an error.
int dump_step(Host &h, const Step &step, int) {
  if (report_incomplete_step(h, step)) return 1;   // as a run: an incomplete step is not read
  std::cout << "STEP " << step.procedure << " (" << step.file() << ", line " << step.line << ")\n";
  StatementParser p(builtin_grammar(step.procedure));   // released with its nodes after the dump
  ZParseContext ctx{};
  p.set_data(&host_data(h));
  p.set_context(&ctx);
  p.set_keep_going(true);
  p.on_message([&h](const Diagnostic &d) { report(h, d); });
  ParsedStep r = p.parse(step.statements, step.ended_by);
  std::cout << dump_nodes(r, &host_data(h), ctx.inputds) << std::flush;
  // The step ends here for the data area too: its inputs are closed, quietly.
  host_data(h).step_end();
  data::close_inputs(h);
  return r.errors ? 1 : 0;
}

// The program read as a run reads it: global statements (LIBNAME, OPTIONS, LET) take effect in
// order and faults are reported as a run reports them, but each step's statements are printed
// instead of run.
int dump_statements(Host &h, const std::string &file) {
  ProgramReader prog = ProgramReader::open(
      file, h.procedures().empty() ? std::set<std::string>{"VELMORA", "PROBIT"} : h.procedures());
  if (prog.error() && prog.error()->line == 0) {
    h.issue(1, 1, file.c_str());
    return EXIT_USAGE;
  }
  return exit_status(run_program(h, prog, &dump_step));
}

} // namespace

void install_parse(Host &h) {
  h.set_service(vxStatementsParse_V, vxStatementsParse_S, reinterpret_cast<void *>(&svc_statements_parse));
  h.set_service(vxTokenNext_V, vxTokenNext_S, reinterpret_cast<void *>(&svc_token_next));
  h.set_service(vxTokenSkip_V, vxTokenSkip_S, reinterpret_cast<void *>(&svc_token_skip));
  h.set_service(vxStmtValueGet_V, vxStmtValueGet_S, reinterpret_cast<void *>(&svc_stmt_value_get));
  h.set_service(vxTermNew_V, vxTermNew_S, reinterpret_cast<void *>(&svc_term_new));
  h.set_service(vxTermAdd_V, vxTermAdd_S, reinterpret_cast<void *>(&svc_term_add));
  h.set_service(vxTermLevelSet_V, vxTermLevelSet_S, reinterpret_cast<void *>(&svc_term_level_set));
  h.set_service(vxStmtSectionGet_V, vxStmtSectionGet_S, reinterpret_cast<void *>(&svc_section_get));
  h.set_service(vxStmtSectionBegin_V, vxStmtSectionBegin_S, reinterpret_cast<void *>(&svc_section_begin));
  h.set_service(vxStmtAttach_V, vxStmtAttach_S, reinterpret_cast<void *>(&svc_stmt_attach));
  h.add_command("dump-statements", &dump_statements);
  h.add_message_context(174, 6, &name_place);
  // The step's parsers, with the nodes they built, and its parse results go at the step's end.
  h.on_step_end([](Host &host, int) {
    host_data(host).step_end();
    auto &st = host.state<ParseState>();
    st.parsers.clear();
    st.steps.clear();
  });
}

} // namespace stathost::parse
