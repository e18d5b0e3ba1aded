// The table-driven statement parser (see parser.h).
#include "stathost/parse/parser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <type_traits>

#include "host/zsvc_parse.h"
#include "stathost/core/log.h"
#include "stathost/core/messages.h"
#include "stathost/core/text.h"

namespace stathost::parse {

namespace {

// Bounds that keep hostile input from exhausting memory or time.
constexpr size_t kMaxListItems = 100000;   // items of one value list
constexpr size_t kMaxStack = 20000;        // parse stack depth
constexpr int kMaxSteps = 2000000;         // parser moves per statement

bool is_int_literal(const std::string &raw) {
  if (raw.empty()) return false;
  for (char c : raw)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return raw.size() <= 15;
}

// The name between the quotes of a name literal written 'text'n.
std::string strip_name_literal(const std::string &s) {
  if (s.size() >= 3 && (s[0] == '\'' || s[0] == '"') &&
      (s.back() == 'n' || s.back() == 'N') && s[s.size() - 2] == s[0])
    return s.substr(1, s.size() - 3);
  return s;
}

} // namespace

std::string format_message(const Diagnostic &d) {
  const char *fmt = message_format(d.number);
  if (!fmt) return "Message 3/" + std::to_string(d.number);
  auto arg = [&](size_t i) { return i < d.args.size() ? d.args[i].c_str() : ""; };
  // At most 4095 bytes, cut between two characters.
  std::string s = strprintf(fmt, arg(0), arg(1), arg(2), d.file.c_str(), d.line, d.column);
  s.resize(utf8_cut(s, 4095));
  return s;
}

const char *message_format(int number) {
  // Only texts that take what a diagnostic passes: statement, two details, file, line, column.
  const Message *m = Catalogue::builtin().find(3, number);
  return m && Catalogue::arguments(m->text) == "ssssii" ? m->text.c_str() : nullptr;
}

bool expand_varlist(const std::vector<VarInfo> &vars, int kind, const std::string &first,
                    const std::string &second, std::vector<uint32_t> &out, std::string &err) {
  auto find = [&](const std::string &n) -> int {
    std::string u = upper(strip_name_literal(n));
    for (size_t i = 0; i < vars.size(); ++i)
      if (upper(vars[i].name) == u) return static_cast<int>(i);
    return -1;
  };
  switch (kind) {
  case 1: {
    int i = find(first);
    if (i < 0) { err = "Variable " + first + " is not in the input data set."; return false; }
    out.push_back(static_cast<uint32_t>(i));
    return true;
  }
  case ZTERM_NUMRANGE: {
    // x1-x5: a common stem and two numeric suffixes; every name of the sequence must exist.
    auto split = [](const std::string &n, std::string &stem, long &num) {
      size_t k = n.size();
      while (k > 0 && std::isdigit(static_cast<unsigned char>(n[k - 1]))) --k;
      if (k == n.size() || k == 0 || n.size() - k > 9) return false;
      stem = upper(n.substr(0, k));
      num = std::stol(n.substr(k));
      return true;
    };
    std::string s1, s2;
    long a, b;
    if (!split(first, s1, a) || !split(second, s2, b) || s1 != s2) {
      err = "The numbered range " + first + "-" + second + " is not valid.";
      return false;
    }
    if (a > b) {
      err = "The numbered range " + first + "-" + second + " runs backwards.";
      return false;
    }
    if (b - a >= static_cast<long>(kMaxListItems)) {
      err = "The numbered range " + first + "-" + second + " is too long.";
      return false;
    }
    for (long k = a; k <= b; ++k) {
      int i = find(s1 + std::to_string(k));
      if (i < 0) {
        err = "Variable " + s1 + std::to_string(k) + " of the range " + first + "-" + second +
              " is not in the input data set.";
        return false;
      }
      out.push_back(static_cast<uint32_t>(i));
    }
    return true;
  }
  case ZTERM_POSRANGE:
  case ZTERM_POSNUMERIC:
  case ZTERM_POSCHAR: {
    int a = find(first), b = find(second);
    if (a < 0 || b < 0) {
      err = "Variable " + (a < 0 ? first : second) + " is not in the input data set.";
      return false;
    }
    if (a > b) {
      err = "Variable " + first + " does not come before " + second + " in the input data set.";
      return false;
    }
    for (int i = a; i <= b; ++i) {
      if (kind == ZTERM_POSNUMERIC && !vars[i].numeric) continue;
      if (kind == ZTERM_POSCHAR && vars[i].numeric) continue;
      out.push_back(static_cast<uint32_t>(i));
    }
    return true;
  }
  case ZTERM_PREFIX: {
    std::string p = upper(strip_name_literal(first));
    for (size_t i = 0; i < vars.size(); ++i)
      if (upper(vars[i].name).compare(0, p.size(), p) == 0) out.push_back(static_cast<uint32_t>(i));
    return true;
  }
  case ZTERM_NUMERIC:
  case ZTERM_CHARACTER:
    for (size_t i = 0; i < vars.size(); ++i)
      if (vars[i].numeric == (kind == ZTERM_NUMERIC)) out.push_back(static_cast<uint32_t>(i));
    return true;
  case 9:  // _ALL_
    for (size_t i = 0; i < vars.size(); ++i) out.push_back(static_cast<uint32_t>(i));
    return true;
  default:
    err = "Unknown variable-list form.";
    return false;
  }
}

// ---------------------------------------------------------------------------------------------

// A grammar's keywords and punctuation by text, and which terminals suggestions offer: made once
// per grammar and shared by its parsers (a run of many small steps makes a parser a step). A
// grammar is known again by its terminal-name offsets and names, compared byte for byte.
struct GrammarTerms {
  int T = 0;
  std::vector<uint16_t> off;         // the terminal-name offsets and
  std::vector<uint8_t> names;        // the terminal-name table as read (to know the grammar again)
  std::map<std::string, int> terms;  // keyword / punctuation text (without $) -> terminal
  std::vector<bool> suggest;         // terminal is offered in suggestions
};

std::shared_ptr<const GrammarTerms> grammar_terms(const ZGrammar *g) {
  const int T = g->ntermin;
  const uint8_t *names = zgramu8(g, ZGT_TERMNAMES);
  const uint16_t *off = zgramu16(g, ZGT_TERMOFF);
  static std::mutex mu;
  static std::vector<std::shared_ptr<const GrammarTerms>> known;
  std::lock_guard<std::mutex> lock(mu);
  // The same offsets and the same names up to the end the offsets give: the same terms (a
  // grammar that a step builds anew is known again by its tables, wherever they lie).
  auto same = [](const void *a, const void *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
  };
  for (const auto &tm : known)
    if (tm->T == T && same(tm->off.data(), off, sizeof *off * size_t(T)) &&
        same(tm->names.data(), names, tm->names.size()))
      return tm;
  size_t span = 0;
  for (int t = 1; t <= T; ++t) span = std::max<size_t>(span, off[t - 1] + 1u + names[off[t - 1]]);
  auto tm = std::make_shared<GrammarTerms>();
  tm->T = T;
  tm->off.assign(off, off + T);
  tm->names.assign(names, names + span);
  tm->suggest.assign(T + 1, true);
  for (int t = 1; t <= T; ++t) {
    const uint8_t *p = names + off[t - 1];
    std::string n(reinterpret_cast<const char *>(p + 1), p[0]);
    if (t <= ZTK_NCLASSES || t == T) continue;
    if (n.size() > 1 && n.back() == '$') {
      n.pop_back();
      tm->suggest[t] = false;
    }
    tm->terms[n] = t;
  }
  if (known.size() >= 16) known.erase(known.begin());   // a few grammars serve a run
  known.push_back(tm);
  return tm;
}

// The room of a parser's nodes, slots and texts: they live as long as the parser (a step), so
// they are cut from chunks, and the chunks of a parser that ends serve the thread's next one.
class NodeArena {
public:
  NodeArena() = default;
  NodeArena(const NodeArena &) = delete;
  NodeArena &operator=(const NodeArena &) = delete;
  ~NodeArena() {
    try {
      for (auto &c : chunks_)
        if (c && spare_.size() < kSpare) spare_.push_back(std::move(c));
    } catch (const std::bad_alloc &) {  // the rest go with the arena
    }
  }

  // N bytes, zero-filled, aligned as operator new aligns.
  void *alloc(size_t n) {
    n = (std::max<size_t>(n, 1) + kAlign - 1) / kAlign * kAlign;
    if (n > kChunk / 4) {
      large_.push_back(std::make_unique<uint8_t[]>(n));  // zero-filled
      return large_.back().get();
    }
    if (chunks_.empty() || used_ + n > kChunk) {
      // Held here until it is kept: a chunk that cannot be had, or kept, leaves the arena as it was.
      std::unique_ptr<uint8_t[]> chunk;
      if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
      } else {
        chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
      }
      chunks_.push_back(std::move(chunk));
      used_ = 0;
    }
    uint8_t *p = chunks_.back().get() + used_;
    std::memset(p, 0, n);
    used_ += n;
    return p;
  }

  // Builds the thread's spare list, with room for its chunks.
  static void prime() { spare_.reserve(kSpare); }

private:
  static constexpr size_t kChunk = 32768, kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__, kSpare = 4;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_, large_;
  size_t used_ = 0;  // in the last chunk
  static thread_local std::vector<std::unique_ptr<uint8_t[]>> spare_;
};

thread_local std::vector<std::unique_ptr<uint8_t[]>> NodeArena::spare_;

void prime_parser_thread() { NodeArena::prime(); }

struct StatementParser::Impl {
  const ZGrammar *g;
  int T = 0;
  std::shared_ptr<const GrammarTerms> tm;
  const std::map<std::string, int> &terms;  // keyword / punctuation text (without $) -> terminal
  const std::vector<bool> &suggest;         // terminal is offered in suggestions
  NodeArena arena;

  void *alloc(size_t n) { return arena.alloc(n); }

  explicit Impl(const ZGrammar *gr)
      : g(gr), T(gr->ntermin), tm(grammar_terms(gr)), terms(tm->terms), suggest(tm->suggest) {}

  std::string tname(int t) const {
    if (t < 1 || t > T) return "?";
    static const char *const cls[] = {"", ";", "a name", "a quoted string", "an integer", "a number",
                                      "a compound name", "a format", "a date", "a time",
                                      "a datetime", "a missing value"};
    if (t <= 11) return cls[t];
    const uint8_t *p = zgramu8(g, ZGT_TERMNAMES) + zgramu16(g, ZGT_TERMOFF)[t - 1];
    std::string n(reinterpret_cast<const char *>(p + 1), p[0]);
    if (n.size() > 1 && n.back() == '$') n.pop_back();
    return n;
  }

  // Selection entry for nonterminal symbol A and terminal t: the rule to expand, or -1.
  int select(int A, int t) const {
    int nt = A - T - 1;
    if (nt < 0 || t < 1 || t > T) return -1;
    long idx = static_cast<long>(zgrami16(g, ZGT_SELBASE)[nt]) + t;
    if (idx < 0 || idx >= g->nselect) return -1;
    int e = zgrami16(g, ZGT_SELECT)[idx];
    int r = std::abs(e) - 1;
    if (r < 0) return -1;
    if (zgramu16(g, ZGT_RULEHEAD)[r] != nt) return -1;
    return r;
  }

  // Pushes rule R's body (stored last symbol first) onto STACK.
  void push_rule(std::vector<int> &stack, int r) const {
    const int16_t *body = zgrami16(g, ZGT_RULEBODY) + zgramu16(g, ZGT_RULEOFF)[r];
    int n = body[0];
    for (int i = 1; i <= n; ++i) stack.push_back(body[i]);
  }

  // Whether terminal t can be read next from the stack as it stands (actions skipped).
  bool can_accept(std::vector<int> stack, int t) const {
    for (int guard = 0; guard < 100000 && !stack.empty(); ++guard) {
      int top = stack.back();
      stack.pop_back();
      if (top < 0) continue;
      if (top <= T) return top == t;
      int r = select(top, t);
      if (r < 0) return false;
      push_rule(stack, r);
      if (stack.size() > kMaxStack) return false;
    }
    return false;
  }
};

StatementParser::StatementParser(const ZGrammar *grammar) : impl_(std::make_unique<Impl>(grammar)) {}
StatementParser::~StatementParser() = default;

int StatementParser::terminal(const std::string &text) const {
  auto it = impl_->terms.find(text);
  return it == impl_->terms.end() ? 0 : it->second;
}

std::string StatementParser::terminal_name(int t) const { return impl_->tname(t); }

// ---------------------------------------------------------------------------------------------
// The statement scanner: the parser's tokens made from the statement's token records as they are
// read, never for the whole statement at once. Each record gives one token, except lib.member
// (three records, one compound name) and "--" (one record, two "-"); PROBIT's VAR statement
// gets a "/" before its last two names when it has none (see plan_var_slash). A window of the
// tokens read last is kept, so that the token pointers the hook holds (the current token and a
// few before it) stay valid; a statement of millions of tokens costs the window, not a copy.

namespace {

struct Pending {
  int slot;
  int type;
  int width;
  bool append;
};

} // namespace

class Scanner {
public:
  struct Entry {
    PToken p;
    ZToken z{};
  };

  Scanner(const StatementParser &sp, const Statement &st) : sp_(sp), st_(st) {
    src_ = st.tokens.source();
    semi_.kind = ZTK_ENDJB;
    semi_.len = 1;
    semi_.text = ";";
    end_.kind = ZTOKEN_END_KIND;
    end_.endmark = ZTOKEN_END_MARK;
    end_.text = "";
    plan_var_slash();
  }

  size_t cursor = 0;   // the next token to read

  // Parser token I; null past the last token (and for a token no longer kept).
  Entry *at(size_t i) {
    while (i >= made() && !done_) produce();
    if (i < base_ || i >= made()) return nullptr;
    return &win_[i - base_];
  }
  // The hook's token I: the statement's tokens, then ";", then the end mark for anything beyond.
  ZToken *ztoken(size_t i) {
    if (Entry *e = at(i)) return &e->z;
    if (i < base_) return nullptr;
    return i == made() ? &semi_ : &end_;
  }
  // The name token spelled NAME (case-blind) nearest before the cursor, else the first after it.
  const PToken *find_name(std::string_view name) {
    const std::string want = upper(name);
    auto is = [&](const Entry *e) { return e && e->p.cls == ZTK_NAMEX && upper(e->p.text) == want; };
    for (size_t i = std::min(cursor, made()); i-- > base_;)
      if (is(at(i))) return &at(i)->p;
    for (size_t i = cursor; Entry *e = at(i); ++i)
      if (is(e)) return &e->p;
    return nullptr;
  }
  const Statement &statement() const { return st_; }

  // Whether I is the ";" after the last token.
  bool is_semi(size_t i) {
    at(i);
    return done_ && i == made();
  }

  // Every token of the statement (for tests and dumps: the statement is read once more).
  static std::vector<PToken> all(const StatementParser &sp, const Statement &st) {
    Scanner s(sp, st);
    std::vector<PToken> out;
    for (size_t i = 0; Entry *e = s.at(i); ++i) out.push_back(e->p);
    return out;
  }

private:
  static constexpr size_t kBehind = 256;   // tokens kept behind the cursor

  size_t made() const { return base_ + win_.size(); }

  // One or two parser tokens from the record at R (advancing R), handed to EMIT.
  template <class F> void read(size_t &r, F &&emit) const {
    const TokenList &tk = st_.tokens;
    const TokenRec &rec = tk.rec(r);
    Token t(*src_, rec, FileName());
    PToken p;
    p.line = t.line;
    p.column = t.column;
    ++r;
    switch (t.kind) {
    case TokKind::Name:
      // lib.member: a name, "." and a name with no blanks between them.
      if (r + 1 < tk.size() && tk.rec(r).kind() == TokKind::Punct && tk.rec(r).length() == 1 &&
          src_->text[tk.rec(r).offset] == '.' && !tk.rec(r).space_before() &&
          tk.rec(r + 1).kind() == TokKind::Name && !tk.rec(r + 1).space_before()) {
        p.cls = ZTK_COMPOUND;
        p.text = t.text + "." + Token(*src_, tk.rec(r + 1), FileName()).text;
        r += 2;
        break;
      }
      p.cls = ZTK_NAMEX;
      p.keyword = sp_.terminal(upper(t.text));
      p.text = std::move(t.text);
      break;
    case TokKind::NameLiteral:
      p.cls = ZTK_NAMEX;
      p.text = std::move(t.text);
      break;
    case TokKind::String:
      p.cls = ZTK_QS;
      p.text = std::move(t.text);
      break;
    case TokKind::Number:
      p.cls = is_int_literal(t.text) ? ZTK_INT : ZTK_NBR;
      p.text = std::move(t.text);
      p.value = t.number;
      break;
    case TokKind::Missing:
      p.cls = ZTK_MISSING;
      p.text = std::move(t.text);
      p.value = t.number;
      break;
    case TokKind::Punct:
      if (t.text == "--") {  // a--b: two dashes
        p.text = "-";
        p.keyword = sp_.terminal("-");
        emit(p);
        p.column = t.column + 1;
        emit(std::move(p));
        return;
      }
      p.keyword = sp_.terminal(t.text);
      p.text = std::move(t.text);
      break;
    case TokKind::End:
      return;
    }
    emit(std::move(p));
  }

  // PROBIT's VAR statement lists the effects, then the trials and the events variables:
  // "VAR dose n r". The grammar reads it as "VAR dose / n r", so a "/" goes before the last
  // two names when the statement has none. One pass over the statement finds where.
  void plan_var_slash() {
    const TokenList &tk = st_.tokens;
    int slash = sp_.terminal("/");
    if (!slash || !sp_.terminal("VAR") || tk.empty() || tk.rec(0).kind() != TokKind::Name) return;
    std::string kw = upper(Token(*src_, tk.rec(0), FileName()).text);
    if (kw != "VAR" && kw != "VARIABLES") return;
    size_t n = 0;
    bool has_slash = false;
    PToken last[2];   // the last two tokens, last[1] the very last
    for (size_t r = 0; r < tk.size();)
      read(r, [&](PToken p) {
        has_slash = has_slash || p.keyword == slash;
        last[0] = std::move(last[1]);
        last[1] = std::move(p);
        ++n;
      });
    if (has_slash || n < 3 || last[0].cls != ZTK_NAMEX || last[1].cls != ZTK_NAMEX) return;
    slash_at_ = n - 2;
    slash_.text = "/";
    slash_.keyword = slash;
    slash_.line = last[0].line;
    slash_.column = last[0].column;
  }

  void push(PToken p) {
    if (made() == slash_at_) {
      slash_at_ = SIZE_MAX;
      push(slash_);
    }
    Entry &e = win_.emplace_back();
    e.p = std::move(p);
    ZToken &z = e.z;
    z.kind = static_cast<int16_t>(e.p.cls ? e.p.cls : 0);
    z.line = e.p.line;
    z.column = e.p.column;
    z.index = static_cast<int32_t>(made() - 1);
    z.value = e.p.value;
    z.len = static_cast<uint16_t>(utf8_cut(e.p.text, 65535));
    z.text = e.p.text.data();   // the entry never moves (a deque grows at its ends)
  }

  void produce() {
    if (rec_ >= st_.tokens.size()) {
      done_ = true;
      semi_.index = static_cast<int32_t>(made());
      end_.index = static_cast<int32_t>(made() + 1);
      return;
    }
    read(rec_, [this](PToken p) { push(std::move(p)); });
    while (win_.size() > kBehind && base_ + kBehind < cursor) {
      win_.pop_front();
      ++base_;
    }
  }

  const StatementParser &sp_;
  const Statement &st_;
  const SourceText *src_ = nullptr;
  std::deque<Entry> win_;
  size_t base_ = 0;        // parser index of win_.front()
  size_t rec_ = 0;         // the next record to read
  bool done_ = false;
  size_t slash_at_ = SIZE_MAX;
  PToken slash_;
  ZToken semi_{}, end_{};
};

std::vector<PToken> StatementParser::tokens(const Statement &st) const { return Scanner::all(*this, st); }

// ---------------------------------------------------------------------------------------------
// One statement's parse.

namespace {

// The scanner of the statement whose keyword or end the statement callbacks are called for.
thread_local Scanner *g_active = nullptr;
struct ActiveScanner {
  explicit ActiveScanner(Scanner *s) { g_active = s; }
  ~ActiveScanner() { g_active = nullptr; }
};

} // namespace

ZToken *token_next(void *scanner, ZToken *tok, void *) {
  auto *s = static_cast<Scanner *>(scanner);
  if (!s) return nullptr;
  return s->ztoken(tok ? static_cast<size_t>(tok->index) + 1 : s->cursor);
}

void *active_scanner() { return g_active; }

ZToken *current_token(void *scanner) {
  auto *s = static_cast<Scanner *>(scanner);
  if (!s) return nullptr;
  return s->ztoken(s->cursor > 0 ? s->cursor - 1 : 0);
}

bool active_name_position(std::string_view name, std::string &file, int &line, int &column) {
  if (!g_active) return false;
  const PToken *p = g_active->find_name(name);
  if (!p) return false;
  file = g_active->statement().file();
  line = p->line;
  column = p->column;
  return true;
}

void token_skip(void *scanner) {
  auto *s = static_cast<Scanner *>(scanner);
  if (!s) return;
  const ZToken *t = s->ztoken(s->cursor);
  if (!t || t->kind == ZTK_ENDJB || t->kind == ZTOKEN_END_KIND) return;  // never past the statement
  ++s->cursor;
}

struct StmtRun {
  StatementParser::Impl &im;
  StatementParser &sp;
  ZParseContext *pc;
  DataSource *data;
  ParsedStep &res;
  const Statement &st;
  Scanner scan;
  std::function<void(const Diagnostic &)> &msg;

  ZStmtNode *node = nullptr;    // this statement's node
  ZStmtNode *target = nullptr;  // where switches and slots go (the procedure node for opcode 2)
  ZStmtNode **tail;
  bool failed = false;
  int errors = 0;
  std::vector<Pending> pending;
  bool negate = false;
  bool range = false, rangehigh = false;
  double lo = 0, hi = 0;
  int listslot = -1, listkind = 0;
  // Names read since the last variable-list item: the first and the last are what a list
  // item needs (a name, or the two ends of a range).
  std::string name_first, name_last;
  size_t name_count = 0;
  int numrole = 0;                 // number-list item: 1 value, 2 bound, 3 step
  double nstart = 0, nbound = 0, nstep = 1;
  bool nto = false, nby = false, nnamed = false;
  bool dsnext = false;
  std::string dsname;
  std::vector<int> dsgiven;   // data-set slots named in the statement, opened or not
  bool bydesc = false;
  bool is_proc = false;
  ParsedStep::EffectText *efftext = nullptr;
  std::string effterm;
  bool effnest = false;
  bool list_full = false;   // a list of this statement reached its item limit (reported once)

  StmtRun(StatementParser::Impl &i, StatementParser &p, ZParseContext *c, DataSource *d,
          ParsedStep &r, const Statement &s, ZStmtNode **t, std::function<void(const Diagnostic &)> &m)
      : im(i), sp(p), pc(c), data(d), res(r), st(s), scan(p, s), msg(m), tail(t) {}

  // Message NUMBER of set 3 (parse.msg) with its statement and two details.
  void report(Severity sev, int number, const std::string &d1, const std::string &d2,
              const PToken *at) {
    Diagnostic d;
    d.severity = sev;
    d.number = number;
    d.args = {stmtname(), d1, d2};
    d.file = st.file();
    d.line = at ? at->line : st.line;
    d.column = at ? at->column : st.column;
    d.text = format_message(d);
    if (msg) msg(d);
    if (sev == Severity::Error) ++errors;
  }

  std::string stmtname() const {
    return st.tokens.empty() ? std::string("?") : upper(st.tokens[0].text);
  }

  ZStmtSlot *slot(int s) {
    ZStmtNode *n = target;
    if (!n || s < 0 || s > n->nslots || !n->slots) {
      // A slot the grammar uses beyond the node's count, or a standard statement before the
      // procedure statement: nothing to write to.
      return nullptr;
    }
    return &n->slots[s];
  }

  ZStmtText *text(const std::string &s, int width, const PToken *at) {
    std::string v = s;
    if (width > 0 && v.size() > static_cast<size_t>(width)) {
      report(Severity::Warning, 202, v, std::to_string(width), at);
      v.resize(utf8_cut(v, size_t(width)));  // between two characters
    }
    v.resize(utf8_cut(v, 65535));
    auto *t = static_cast<ZStmtText *>(im.alloc(sizeof(uint16_t) + v.size() + 1));
    t->len = static_cast<uint16_t>(v.size());
    std::memcpy(t->text, v.data(), v.size());
    return t;
  }

  template <class T> bool append(int s, T item, const PToken *at) {
    ZStmtSlot *sl = slot(s);
    if (!sl) return false;
    if (sl->set != ZSLOT_LIST) {  // a slot set as a single value becomes a list of one
      sl->set = ZSLOT_LIST;
      sl->value.list.count = 0;
      sl->value.list.capacity = 0;
      sl->ptr = nullptr;
    }
    auto &L = sl->value.list;
    if (static_cast<size_t>(L.count) >= kMaxListItems) {
      if (!list_full) report(Severity::Error, 203, "", "", at);   // once per statement
      list_full = true;
      return false;
    }
    if (L.count >= L.capacity) {
      int cap = L.capacity ? L.capacity * 2 : 8;
      ZPool *pool = sp.list_pool_;
      void *p = pool ? pool->alloc(pool, sizeof(T) * cap, ZPOOL_ZERO | 0x3000) : im.alloc(sizeof(T) * cap);
      if (!p) {
        if (pool && sp.on_nomem_) sp.on_nomem_(sizeof(T) * cap);
        if (!list_full) report(Severity::Error, 203, "", "", at);
        list_full = true;
        return false;
      }
      if (L.count) std::memcpy(p, sl->ptr, sizeof(T) * L.count);
      if (pool && sl->ptr) pool->free(pool, sl->ptr, -1, 4);
      sl->ptr = p;
      L.capacity = cap;
    }
    static_cast<T *>(sl->ptr)[L.count++] = item;
    res.kinds[sl] = std::is_same_v<T, uint32_t> ? 'v' : std::is_same_v<T, double> ? 'n' : 't';
    return true;
  }

  void set_number(int s, double v) {
    if (ZStmtSlot *sl = slot(s)) {
      sl->set = ZSLOT_VALUE;
      sl->value.num = v;
      sl->ptr = nullptr;
    }
  }

  void set_text(int s, ZStmtText *t) {
    if (ZStmtSlot *sl = slot(s)) {
      sl->set = ZSLOT_VALUE;
      sl->value.num = 0;
      sl->value.list.count = t->len;
      sl->ptr = t;
    }
  }

  // A number token was read.
  void number(const PToken &t) {
    double v = t.value;
    bool negated = negate;
    if (negate) v = -v;
    negate = false;
    std::string written = (t.text[0] == '-' || !negated) ? t.text : "-" + t.text;
    if (!std::isfinite(v))   // beyond the range of doubles (1e999)
      report(Severity::Error, 201, written, "a finite number, of magnitude at most 1.797693e+308", &t);
    if (range) {
      bool bad = v < lo || (rangehigh && v > hi) || std::isnan(v);
      if (bad) {
        std::ostringstream os;
        os << (rangehigh ? "between " : "at least ") << lo;
        if (rangehigh) os << " and " << hi;
        report(Severity::Error, 201, written, os.str(), &t);
      }
      range = false;
    }
    if (numrole) {
      if (numrole == 1) nstart = v;
      else if (numrole == 2) { nbound = v; nto = true; }
      else if (numrole == 3) { nstep = v; nby = true; }
      numrole = 0;
      return;
    }
    value(t, &v);
  }

  // A value token (or a number with its value in V) goes to the pending slots.
  void value(const PToken &t, const double *v) {
    for (const Pending &p : pending) {
      if (p.type == ZVT_NUMBER || p.type == ZVT_INTEGER) {
        double x = v ? *v : 0.0;
        if (!v) continue;
        // An integer slot holds a 32-bit integer: a larger value would overflow when converted.
        if (p.type == ZVT_INTEGER && std::isfinite(x) && (x < -2147483648.0 || x > 2147483647.0))
          report(Severity::Error, 201, t.text, "an integer between -2147483648 and 2147483647", &t);
        if (p.append) append<double>(p.slot, x, &t);
        else set_number(p.slot, x);
      } else {
        ZStmtText *tx = text(t.text, p.width, &t);
        if (p.append) append<ZStmtText *>(p.slot, tx, &t);
        else set_text(p.slot, tx);
      }
    }
    pending.clear();
  }

  void add_name(const std::string &n) {
    if (name_count++ == 0) name_first = n;
    else name_last = n;
  }
  void clear_names() {
    name_first.clear();
    name_last.clear();
    name_count = 0;
  }

  void list_vars(int form, const PToken *at) {
    static const int kind_of_form[] = {0, 1, ZTERM_NUMRANGE, ZTERM_POSRANGE, ZTERM_POSNUMERIC,
                                       ZTERM_POSCHAR, ZTERM_PREFIX, ZTERM_NUMERIC, ZTERM_CHARACTER, 9};
    std::string first = std::move(name_first), second = name_count > 1 ? std::move(name_last) : "";
    clear_names();
    if (form < 1 || form > 9) return;
    if (listslot < 0) return;
    void *ds = pc ? pc->inputds : nullptr;
    const std::vector<VarInfo> *vars = (ds && data) ? data->variables(ds) : nullptr;
    if (!vars) {
      report(Severity::Error, 209, "", "", at);
      return;
    }
    std::vector<uint32_t> out;
    std::string err;
    if (!expand_varlist(*vars, kind_of_form[form], first, second, out, err)) {
      report(Severity::Error, 208, err, "", at);
      return;
    }
    for (uint32_t i : out) {
      if (!append<uint32_t>(listslot, i + 1, at)) return;  // variable numbers are 1-based
      if (listslot == 0 && target == res.head) {
        res.by_descending.push_back(bydesc);
      }
    }
    bydesc = false;
  }

  void numitem_end(const PToken *at) {
    if (listslot < 0) return;
    if (!nto) {
      append<double>(listslot, nstart, at);
    } else if (nnamed) {
      append<double>(listslot, nstart, at);
      append<double>(listslot, nbound, at);
    } else {
      double step = nby ? nstep : 1.0;
      double n = step != 0 ? std::floor((nbound - nstart) / step + 1e-9) + 1 : -1;
      if (!(step != 0) || !(n >= 1) || n > static_cast<double>(kMaxListItems)) {
        report(Severity::Error, 204, "", "", at);
      } else {
        for (long k = 0; k < static_cast<long>(n); ++k)
          if (!append<double>(listslot, nstart + k * step, at)) break;
      }
    }
    nto = nby = nnamed = false;
    nstep = 1;
  }

  void dataset(int s, int dir, bool dflt, const PToken *at) {
    if (!data) return;
    if (!dflt) dsgiven.push_back(s);
    std::string err;
    void *h = dir == 1 ? data->input(dflt ? "" : dsname, err) : data->output(dflt ? "" : dsname, err);
    if (!h) {
      if (err == "-") ++errors;  // the data layer has reported it
      else report(Severity::Error, 205, err.empty() ? "The data set " + dsname + " cannot be used." : err, "", at);
      return;
    }
    if (ZStmtSlot *sl = slot(s)) {
      sl->set = ZSLOT_VALUE;
      sl->value.handle = reinterpret_cast<uint64_t>(h);
      res.kinds[sl] = 'd';
    }
    if (is_proc && s == 3 && dir == 1 && pc) pc->inputds = h;
    // The data set that stands in for an omitted DATA= is named, as the step's heading names it.
    if (dflt && dir == 1) report(Severity::Note, 214, data->name(h), "", at);
  }

  void hook(int opcode, const int16_t *args, int nargs, const PToken *cur) {
    int code = nargs > 0 ? args[1] : 0;
    int arg = nargs > 1 ? args[2] : 0;
    if (pc && pc->hook) {
      ZActionRec a{static_cast<int16_t>(opcode), static_cast<int16_t>(nargs), static_cast<int16_t>(code),
                   static_cast<int16_t>(arg)};
      ZParserObj obj{};
      obj.scanner = &scan;
      size_t ci = scan.cursor > 0 ? scan.cursor - 1 : 0;
      pc->current = node;
      pc->curslot = static_cast<int16_t>(listslot < 0 ? 0 : listslot);
      pc->hook(&obj, scan.ztoken(ci), &a);
      if (pc->status != 0) failed = true;
      return;
    }
    if (opcode != ZOP_EFFHOOK) return;
    // No hook: keep the effects as written, for the dump (as many as a list holds).
    auto term = [&](std::string t) {
      if (!efftext) return;
      if (efftext->terms.size() >= kMaxListItems) {
        if (!list_full) report(Severity::Error, 203, "", "", cur);   // once per statement
        list_full = true;
        return;
      }
      efftext->terms.push_back(std::move(t));
    };
    auto flush = [&] {
      if (!effterm.empty()) term(std::move(effterm));
      effterm.clear();
    };
    std::string name = cur ? cur->text : "";
    switch (code) {
    case 0: effterm.clear(); effnest = false; break;
    case 1: effterm += (effterm.empty() ? "" : "*") + name; break;
    case 2: effterm += (effnest ? " " : "(") + name; effnest = true; break;
    case 4: case 5: if (effnest) effterm += ")"; effnest = false; flush(); break;
    case 10: {
      static const char *ops[] = {"|", "-", "--", "-NUMERIC-", "-CHARACTER-", ":", "_NUMERIC_", "_CHARACTER_"};
      if (arg >= 0 && arg <= 7) term(ops[arg]);
      break;
    }
    case 12: term("@" + name); break;
    default: break;
    }
  }

  void action(int a, const PToken *cur) {
    const ZGrammar *g = im.g;
    if (a < 1 || a > 32000) return;
    int op = zgrami16(g, ZGT_ACTOP)[a - 1];
    int off = zgrami16(g, ZGT_ACTARGOFF)[a - 1];
    const int16_t *args = off >= 0 ? zgrami16(g, ZGT_ACTARGS) + off : nullptr;
    int n = args ? args[0] : 0;
    auto arg = [&](int i) { return i < n ? args[i + 1] : 0; };
    switch (op) {
    case ZOP_PROCSTMT: is_proc = true; break;
    case ZOP_STDSTMT: target = res.head; break;
    case ZOP_SLOTS: {
      int ns = std::clamp(static_cast<int>(arg(0)), 0, 255);
      node = static_cast<ZStmtNode *>(im.alloc(sizeof(ZStmtNode)));
      std::memset(node->name, ' ', sizeof node->name);
      std::string nm = stmtname();
      std::memcpy(node->name, nm.data(), std::min(nm.size(), sizeof node->name));
      node->nslots = ns;
      node->slots = static_cast<ZStmtSlot *>(im.alloc(sizeof(ZStmtSlot) * (ns + 1)));
      target = node;
      if (!res.head) res.head = node;
      *tail = node;
      tail = &node->next;
      if (pc) {
        if (!pc->head) pc->head = res.head;
        pc->current = node;
      }
      break;
    }
    case ZOP_END: break;
    case ZOP_SWITCH: {
      int k = arg(0);
      if (target && k >= 0 && k < 256) target->sw[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
      break;
    }
    case ZOP_VALUE: pending.push_back({arg(0), arg(1), arg(2), false}); break;
    case ZOP_APPEND: pending.push_back({arg(0), arg(1), arg(2), true}); break;
    case ZOP_LIST: {
      listslot = arg(0);
      listkind = arg(1);
      clear_names();
      if (ZStmtSlot *sl = slot(listslot)) sl->set = ZSLOT_LIST;
      if (pc) pc->curslot = static_cast<int16_t>(listslot);
      if (listkind == ZLK_EFFECTS && !(pc && pc->hook)) {
        res.effects.push_back({node, listslot, {}});
        efftext = &res.effects.back();
      }
      break;
    }
    case ZOP_VARFORM: list_vars(arg(0), cur); break;
    case ZOP_DSNAME: dsnext = true; dsname.clear(); break;
    case ZOP_DSOPT: dataset(arg(0), arg(1), false, cur); break;
    case ZOP_DSDEFAULT: {
      // The default stands in only for an option not given: one that named a data set which
      // cannot be opened has had its error already.
      ZStmtSlot *sl = slot(arg(0));
      const bool given = std::find(dsgiven.begin(), dsgiven.end(), arg(0)) != dsgiven.end();
      if (sl && !sl->set && !given) dataset(arg(0), arg(1), true, cur);
      break;
    }
    case ZOP_DSOPTLIST:
      if (arg(0) == 1)
        report(Severity::Error, 206, "", "", cur);
      break;
    case ZOP_NUMITEM:
      switch (arg(0)) {
      case 1: numrole = 1; nto = nby = nnamed = false; nstep = 1; break;
      case 2: numrole = 2; break;
      case 3: numrole = 3; break;
      case 4: numitem_end(cur); break;
      case 5: nnamed = true; nby = true; break;
      }
      break;
    case ZOP_RANGE:
      range = true;
      lo = arg(0);
      rangehigh = n > 1;
      hi = arg(1);
      break;
    case ZOP_NEGATE: negate = true; break;
    case ZOP_CHOICE: {
      double v = arg(0) ? -static_cast<double>(arg(0)) : 0.0;  // choice codes arrive negated
      for (const Pending &p : pending) {
        if (p.append) append<double>(p.slot, v, cur);
        else set_number(p.slot, v);
      }
      pending.clear();
      break;
    }
    case ZOP_STMTHOOK:
    case ZOP_EFFHOOK: hook(op, args, n, cur); break;
    case ZOP_INSET: append<double>(arg(0), arg(1), cur); break;
    case ZOP_BY:
      if (arg(0) == 2) bydesc = true;
      if (arg(0) == 3) res.by_notsorted = true;
      break;
    case ZOP_ROWEND: {
      ZStmtSlot *s2 = slot(arg(1));
      double c = (s2 && s2->set == ZSLOT_LIST) ? s2->value.list.count : 0;
      append<double>(arg(0), c, cur);
      break;
    }
    case ZOP_CODE: set_number(arg(0), arg(1)); break;
    case ZOP_STORENAME: pending.push_back({arg(0), ZVT_NAME, 41, false}); break;
    default: break;  // list bookkeeping, scanner modes, variable references: nothing to do here
    }
  }

  // The terminal that token I stands for, given the parse stack: a keyword only where expected.
  int terminal_at(size_t i, const std::vector<int> &stack) {
    const Scanner::Entry *e = scan.at(i);
    if (!e) return scan.is_semi(i) ? ZTK_ENDJB : im.T;
    const PToken &t = e->p;
    if (t.cls == ZTK_NAMEX) {
      if (t.keyword && im.can_accept(stack, t.keyword)) return t.keyword;
      return ZTK_NAMEX;
    }
    if (t.cls) return t.cls;
    return t.keyword ? t.keyword : -1;  // punctuation the grammar does not know
  }

  std::string expected(const std::vector<int> &stack) const {
    std::vector<std::string> out;
    for (int t = 1; t < im.T; ++t) {
      if (!im.suggest[t] || (t > 11 && t <= ZTK_NCLASSES)) continue;
      if (im.can_accept(stack, t)) out.push_back(im.tname(t));
    }
    std::string s;
    size_t shown = std::min<size_t>(out.size(), 40);
    for (size_t i = 0; i < shown; ++i) s += (i ? ", " : "") + out[i];
    if (out.size() > shown) s += ", ...";
    return s;
  }

  // Parses the statement; returns false on a syntax error.
  bool run(const std::function<void()> &on_keyword) {
    std::vector<int> stack{im.g->startsym};
    size_t &pos = scan.cursor;
    bool keyword_seen = false;
    const PToken *last = nullptr;
    for (int steps = 0; !stack.empty(); ++steps) {
      if (steps > kMaxSteps || stack.size() > kMaxStack) {
        report(Severity::Error, 207, "", "", last);
        return false;
      }
      int top = stack.back();
      if (top < 0) {
        stack.pop_back();
        action(-top, last);
        continue;
      }
      int la = terminal_at(pos, stack);
      if (top <= im.T) {
        if (top != la) return syntax_error(pos, stack);
        stack.pop_back();
        if (const Scanner::Entry *e = scan.at(pos)) {
          const PToken &t = e->p;
          last = &t;
          if (top > ZTK_NCLASSES) {
            // a keyword or punctuation: no value
          } else if (t.cls == ZTK_INT || t.cls == ZTK_NBR || (t.cls >= ZTK_DATE && t.cls <= ZTK_DATETIME)) {
            number(t);
          } else if (t.cls) {
            if (dsnext && (t.cls == ZTK_NAMEX || t.cls == ZTK_COMPOUND)) {
              dsname = t.text;
              dsnext = false;
            } else if (numrole) {
              numrole = 0;  // a named step
            } else {
              if (t.cls == ZTK_NAMEX) add_name(t.text);
              value(t, nullptr);
            }
          }
        }
        ++pos;
        if (!keyword_seen) {
          keyword_seen = true;
          on_keyword();
        }
        continue;
      }
      int r = im.select(top, la);
      if (r < 0) return syntax_error(pos, stack);
      stack.pop_back();
      im.push_rule(stack, r);
    }
    return true;
  }

  bool syntax_error(size_t pos, const std::vector<int> &stack) {
    const Scanner::Entry *e = scan.at(pos);
    const PToken *at = e ? &e->p : nullptr;
    std::string found = at ? "'" + at->text + "'" : "the end of the statement";
    PToken endtok;
    if (!at) {
      endtok.line = st.line;
      endtok.column = st.column;
      if (!st.tokens.empty()) {
        endtok.line = st.tokens.back().line;
        endtok.column = st.tokens.back().column + static_cast<int>(st.tokens.back().length);
      }
    }
    if (pos == 0) {
      // A FREQ statement where the step takes frequencies as WEIGHT: say so.
      const std::string name = stmtname();
      auto weight = im.terms.find("WEIGHT");
      if ((name == "FREQ" || name == "FREQUENCY") && weight != im.terms.end() &&
          im.can_accept(stack, weight->second)) {
        report(Severity::Error, 213, "", "", at);
        return false;
      }
      report(Severity::Error, 210, "", "", at);
      return false;
    }
    report(Severity::Error, 200, found, expected(stack), at ? at : &endtok);
    return false;
  }
};

ParsedStep StatementParser::parse(const std::vector<Statement> &stmts, std::string_view ended_by) {
  ParsedStep res;
  ZParseContext own{};
  ZParseContext *pc = pctx_ ? pctx_ : &own;
  ZStmtNode **tail = &res.head;
  for (const Statement &st : stmts) {
    if (st.tokens.empty()) continue;
    StmtRun run(*impl_, *this, pc, data_, res, st, tail, on_msg_);
    run.is_proc = false;
    ActiveScanner active(&run.scan);
    std::string kw = upper(st.tokens[0].text);
    auto keyword = [&] {
      if (on_stmt_) on_stmt_(kw);
      if (callbacks_ && callbacks_[1].b) callbacks_[1].b();
    };
    ZStmtNode **before = tail;
    bool ok = run.run(keyword);
    tail = run.tail;
    if (!ok && run.node) {
      // A statement cut short by a syntax error leaves no node behind it.
      *before = nullptr;
      tail = before;
      if (res.head == run.node) res.head = nullptr;
      if (pc->head == run.node) pc->head = nullptr;
    }
    int errs = run.errors + (!ok && run.errors == 0 ? 1 : 0);
    if (run.failed && errs == 0) errs = 1;  // the hook failed the statement with its message
    res.errors += errs;
    if (errs && pc->status == 0) pc->status = static_cast<int16_t>(std::min(res.errors, 32767));
    else if (errs && !run.failed) pc->status = static_cast<int16_t>(std::min<int>(pc->status + errs, 32767));
    if (callbacks_ && callbacks_[1].a) callbacks_[1].a();
    if (keep_going_) pc->status = 0;
  }
  if (callbacks_) {
    int entry = ended_by == "RUN" ? 2 : 0;
    if (callbacks_[entry].b) callbacks_[entry].b();
  }
  return res;
}

// ---------------------------------------------------------------------------------------------

std::string dump_nodes(const ParsedStep &step, DataSource *data, void *input) {
  std::ostringstream o;
  const std::vector<VarInfo> *vars = (data && input) ? data->variables(input) : nullptr;
  auto varname = [&](uint32_t v) -> std::string {
    if (vars && v >= 1 && v <= vars->size()) return (*vars)[v - 1].name;
    return "#" + std::to_string(v);
  };
  auto num = [](double d) {
    std::ostringstream s;
    s.precision(12);
    s << d;
    return s.str();
  };
  // Effects by node and slot, found in one look-up each (a step may have many statements).
  std::map<std::pair<const ZStmtNode *, int>, const ParsedStep::EffectText *> effects;
  for (const auto &e : step.effects) effects[{e.node, e.slot}] = &e;
  for (const ZStmtNode *n = step.head; n; n = n->next) {
    std::string name(n->name, sizeof n->name);
    name.erase(name.find_last_not_of(' ') + 1);
    o << name << "\n";
    std::string sw;
    for (int k = 0; k < 256; ++k)
      if (zstmtswitch(n, k)) sw += " " + std::to_string(k);
    if (!sw.empty()) o << "  switches:" << sw << "\n";
    for (int k = 0; k <= n->nslots; ++k) {
      const ZStmtSlot *s = zstmtslot(n, k);
      if (!s) continue;
      o << "  slot " << k << ": ";
      auto found = effects.find({n, k});
      const ParsedStep::EffectText *eff = found == effects.end() ? nullptr : found->second;
      if (eff) {
        o << "effects";
        for (const auto &t : eff->terms) o << " " << t;
        o << "\n";
        continue;
      }
      auto kd = step.kinds.find(s);
      char kind = kd == step.kinds.end() ? 0 : kd->second;
      if (kind == 'd') {
        o << "data set " << (data ? data->name(reinterpret_cast<void *>(s->value.handle)) : "?") << "\n";
      } else if (s->set == ZSLOT_LIST) {
        int c = s->value.list.count;
        o << "list(" << c << ")";
        for (int i = 0; i < c && s->ptr; ++i) {
          if (kind == 'v') o << " " << varname(static_cast<const uint32_t *>(s->ptr)[i]);
          else if (kind == 'n') o << " " << num(static_cast<const double *>(s->ptr)[i]);
          else if (kind == 't') {
            const ZStmtText *t = static_cast<ZStmtText *const *>(s->ptr)[i];
            o << " '" << std::string(t->text, t->len) << "'";
          }
        }
        o << "\n";
      } else if (s->ptr) {
        const auto *t = static_cast<const ZStmtText *>(s->ptr);
        o << "'" << std::string(t->text, t->len) << "'\n";
      } else {
        o << num(s->value.num) << "\n";
      }
    }
  }
  return o.str();
}

} // namespace stathost::parse
