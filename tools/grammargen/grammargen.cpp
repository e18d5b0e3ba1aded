// grammargen: builds a procedure's grammar descriptor tables from its readable grammar source.
//
//   grammargen PREFIX BUILDER OUT.h OUT.cpp SOURCE.grm...
//   grammargen --names OUT.h SHARED PREFIX SOURCE.grm... [-- PREFIX SOURCE.grm...]...
//
// The sources are read as one text, in order; the first rule of the first names the statement.
//
// The source is an extended BNF with embedded semantic actions:
//
//   # comment to the end of the line
//   name : alternative | alternative ... ;         a rule (the first one names the statement)
//   macro name(p, q) = elements ;                  a macro, called as %name(a, b)
//
// Elements: 'TEXT' a keyword or punctuation terminal (a trailing $ marks a keyword that is
// accepted but not suggested); NAMEX, QS, INT, ... a token class; lower-case names are
// nonterminals; @N(a, b, ...) is an action with opcode N; [ ... ] is optional, { ... } repeats
// zero or more times, ( ... | ... ) groups alternatives. Inside a macro body the parameter names
// are replaced by the call's arguments wherever they stand.
//
// The generator adds rule 0 (statement ENDJB $$$), checks that the grammar is LL(1) (FIRST and
// FOLLOW with actions as empty symbols), and writes:
//   OUT.h    the fifteen tables as static constant data and PREFIX_fill(ZGrammar*), which fills
//            a descriptor with the header values and the table addresses;
//   OUT.cpp  BUILDER(), the module's descriptor builder: 328 bytes from the task pool, filled;
//            when the pool refuses, the size is reported and the step ends with 1016.
// A conflict, an undefined nonterminal or a malformed source stops the build with a message
// naming the source line.
//
// Switch and slot numbers carry names: NAME=n in an action's arguments (@5(NOPRINT=11)) names
// the number n of the node that the statement fills; the tables hold n alone. A directive
//   node NODE = rule ... [ : slot(NAME=n) switch(NAME=n) switches(OTHER) ] ;
// says which statements fill one kind of node, names numbers that readers use but no option
// sets, and lets the node carry OTHER's switches 0 to 63 (set after parsing). Every switch and
// slot number that a node's statements reach must have a name, a name stands for one number.
// With --names the generator reads each grammar (PREFIX and its sources) and writes OUT.h: the
// enumerations ZSwitchNo and ZSlotNo with SHARED_NODE_NAME where every grammar gives the name
// the same number, else PREFIX_NODE_NAME for each grammar that has it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &where, const std::string &msg) {
  std::fprintf(stderr, "grammargen: %s: %s\n", where.c_str(), msg.c_str());
  std::exit(1);
}

const char *const kClasses[19] = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT",
                                  "DATE", "TIME", "DATETIME", "MISSING", "VLITERAL", "CATNAME",
                                  "MYRDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4",
                                  "RESERVED5"};

// ---- lexing the source ------------------------------------------------------------------------

struct Tok {
  enum Kind { Ident, Quoted, Number, Punct, Action, MacroCall, End } kind;
  std::string text;
  int line;
  bool glued = false;  // no blank before it (an argument list belongs to the action before it)
  std::string file;
};

std::vector<Tok> lex(const std::string &src, const std::string &file) {
  std::vector<Tok> out;
  int line = 1;
  size_t i = 0;
  auto where = [&] { return file + ":" + std::to_string(line); };
  while (i < src.size()) {
    char c = src[i];
    if (c == '\n') { ++line; ++i; continue; }
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == '#') { while (i < src.size() && src[i] != '\n') ++i; continue; }
    if (c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != '\'' && src[j] != '\n') ++j;
      if (j >= src.size() || src[j] != '\'') fail(where(), "unterminated terminal");
      if (j == i + 1) fail(where(), "empty terminal");
      out.push_back({Tok::Quoted, src.substr(i + 1, j - i - 1), line, false, {}});
      i = j + 1;
      continue;
    }
    if (c == '@' || c == '%') {
      size_t j = i + 1;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      if (j == i + 1) fail(where(), std::string("name expected after ") + c);
      out.push_back({c == '@' ? Tok::Action : Tok::MacroCall, src.substr(i + 1, j - i - 1), line, false, {}});
      i = j;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      out.push_back({Tok::Ident, src.substr(i, j - i), line, false, {}});
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < src.size() &&
                                                        std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      size_t j = i + 1;
      while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
      out.push_back({Tok::Number, src.substr(i, j - i), line, false, {}});
      i = j;
      continue;
    }
    if (std::string(":;|[]{}()=,").find(c) != std::string::npos) {
      out.push_back({Tok::Punct, std::string(1, c), line, i > 0 && !std::isspace(static_cast<unsigned char>(src[i - 1])), {}});
      ++i;
      continue;
    }
    fail(where(), std::string("unexpected character '") + c + "'");
  }
  out.push_back({Tok::End, "", line, false, {}});
  for (auto &t : out) t.file = file;
  return out;
}

// ---- grammar model ----------------------------------------------------------------------------

// A body symbol before numbering: terminal text, class, nonterminal name or action index.
struct Sym {
  enum Kind { Term, NonTerm, Act } kind;
  std::string name;  // terminal text / nonterminal name
  int action = 0;    // index into actions (from 1)
  // An action's named arguments (position, name), and where it was written.
  std::vector<std::pair<int, std::string>> argnames = {};
  std::string where = {};
};

struct Rule {
  std::string head;
  std::vector<Sym> body;
  int line;
};

struct Action {
  int opcode;
  std::vector<int> args;
  bool operator<(const Action &o) const {
    return opcode != o.opcode ? opcode < o.opcode : args < o.args;
  }
};

struct Macro {
  std::vector<std::string> params;
  std::vector<Tok> body;
};

// node NAME = rule ... [ : extra ... ] ; -- the statements whose actions fill one kind of parsed
// node, the slots and switches that readers use but no option fills, and the nodes whose
// switches 0 to 63 this one carries after parsing.
struct NodeDecl {
  std::string name;
  std::vector<std::string> rules;
  struct Extra {
    bool isswitch;
    std::string name;
    int number;
  };
  std::vector<Extra> extras;
  std::vector<std::string> merges;
  std::string where;
};

bool upper_name(const std::string &n) {
  if (n.empty() || !std::isupper(static_cast<unsigned char>(n[0]))) return false;
  for (char ch : n)
    if (!(std::isupper(static_cast<unsigned char>(ch)) ||
          std::isdigit(static_cast<unsigned char>(ch)) || ch == '_'))
      return false;
  return true;
}

class Reader {
public:
  Reader(std::vector<Tok> toks, std::string file) : t_(std::move(toks)), file_(std::move(file)) {}

  void run() {
    // Macros first, so that a rule may call one defined further down.
    std::vector<Tok> rest;
    for (p_ = 0; p_ < t_.size();) {
      if (t_[p_].kind == Tok::Ident && t_[p_].text == "macro") {
        ++p_;
        read_macro();
      } else if (t_[p_].kind == Tok::Ident && t_[p_].text == "node" && p_ + 2 < t_.size() &&
                 t_[p_ + 1].kind == Tok::Ident && t_[p_ + 2].kind == Tok::Punct &&
                 t_[p_ + 2].text == "=") {
        ++p_;
        read_node();
      } else {
        rest.push_back(t_[p_++]);
      }
    }
    t_ = rest;
    p_ = 0;
    while (peek().kind != Tok::End) {
      Tok name = next();
      if (name.kind != Tok::Ident) fail(where(name), "rule or macro name expected");
      if (defined_.count(name.text)) fail(where(name), "rule " + name.text + " defined twice");
      defined_[name.text] = name.line;
      if (first_.empty()) first_ = name.text;
      expect(":");
      read_alts(name.text, name.line, ";");
    }
  }

  std::vector<Rule> rules;
  std::vector<Action> actions;  // action a at a - 1
  std::vector<NodeDecl> nodes;
  std::map<std::string, int> defined_;
  std::string first_;

private:
  const Tok &peek() { return t_[p_]; }
  Tok next() { return t_[p_ < t_.size() - 1 ? p_++ : p_]; }
  std::string where(const Tok &t) { return (t.file.empty() ? file_ : t.file) + ":" + std::to_string(t.line); }
  void expect(const char *punct) {
    Tok t = next();
    if (t.kind != Tok::Punct || t.text != punct)
      fail(where(t), std::string("'") + punct + "' expected, found '" + t.text + "'");
  }
  bool at(const char *punct) { return peek().kind == Tok::Punct && peek().text == punct; }

  void read_macro() {
    Tok name = next();
    if (name.kind != Tok::Ident) fail(where(name), "macro name expected");
    Macro m;
    expect("(");
    while (!at(")")) {
      Tok p = next();
      if (p.kind != Tok::Ident) fail(where(p), "macro parameter expected");
      m.params.push_back(p.text);
      if (at(",")) next();
    }
    expect(")");
    expect("=");
    int depth = 0;
    while (!(depth == 0 && at(";"))) {
      Tok t = next();
      if (t.kind == Tok::End) fail(where(t), "unterminated macro");
      if (t.kind == Tok::Punct && (t.text == "(" || t.text == "[" || t.text == "{")) ++depth;
      if (t.kind == Tok::Punct && (t.text == ")" || t.text == "]" || t.text == "}")) --depth;
      m.body.push_back(t);
    }
    next();
    macros_[name.text] = m;
  }

  // node NAME = rule ... [ : slot(NAME=n) | switch(NAME=n) | switches(NODE) ... ] ;
  void read_node() {
    Tok name = next();
    NodeDecl d;
    d.name = name.text;
    d.where = where(name);
    if (!upper_name(d.name)) fail(d.where, "node name " + d.name + " must be upper case");
    expect("=");
    while (peek().kind == Tok::Ident) d.rules.push_back(next().text);
    if (d.rules.empty()) fail(d.where, "node " + d.name + " names no statement");
    if (at(":")) {
      next();
      while (peek().kind == Tok::Ident) {
        Tok kind = next();
        expect("(");
        Tok a = next();
        if (a.kind != Tok::Ident || !upper_name(a.text)) fail(where(a), "upper-case name expected");
        if (kind.text == "switches") {
          d.merges.push_back(a.text);
        } else if (kind.text == "slot" || kind.text == "switch") {
          expect("=");
          Tok n = next();
          if (n.kind != Tok::Number) fail(where(n), "number expected after " + a.text + "=");
          d.extras.push_back({kind.text == "switch", a.text, std::atoi(n.text.c_str())});
        } else {
          fail(where(kind), "slot(NAME=n), switch(NAME=n) or switches(NODE) expected");
        }
        expect(")");
      }
    }
    expect(";");
    nodes.push_back(d);
  }

  // Expands a macro call at the cursor into the token stream.
  void expand_macro(const Tok &call) {
    auto it = macros_.find(call.text);
    if (it == macros_.end()) fail(where(call), "unknown macro %" + call.text);
    std::vector<std::vector<Tok>> args;
    if (at("(") && peek().glued) {
      next();
      std::vector<Tok> cur;
      int depth = 0;
      while (true) {
        Tok t = next();
        if (t.kind == Tok::End) fail(where(call), "unterminated macro call");
        if (t.kind == Tok::Punct && t.text == "(") ++depth;
        if (t.kind == Tok::Punct && t.text == ")") {
          if (depth == 0) break;
          --depth;
        }
        if (depth == 0 && t.kind == Tok::Punct && t.text == ",") {
          args.push_back(cur);
          cur.clear();
          continue;
        }
        cur.push_back(t);
      }
      if (!cur.empty() || !args.empty()) args.push_back(cur);
    }
    if (args.size() != it->second.params.size())
      fail(where(call), "macro %" + call.text + " takes " +
                            std::to_string(it->second.params.size()) + " arguments");
    std::vector<Tok> body;
    for (const Tok &b : it->second.body) {
      auto pi = std::find(it->second.params.begin(), it->second.params.end(), b.text);
      if (b.kind == Tok::Ident && pi != it->second.params.end()) {
        for (Tok a : args[pi - it->second.params.begin()]) {
          a.line = call.line;
          a.file = call.file;
          body.push_back(a);
        }
      } else {
        Tok c = b;
        c.line = call.line;
        c.file = call.file;
        body.push_back(c);
      }
    }
    if (++expansions_ > 200000) fail(where(call), "macro expansion does not end");
    t_.insert(t_.begin() + static_cast<long>(p_), body.begin(), body.end());
  }

  // Reads alternatives up to the closing punctuation; each becomes a rule of HEAD.
  void read_alts(const std::string &head, int line, const char *close) {
    do {
      std::vector<Sym> body = read_seq(head, line);
      rules.push_back({head, body, line});
    } while (at("|") && (next(), true));
    expect(close);
  }

  std::string fresh(const std::string &head) {
    return head + "." + std::to_string(++nfresh_);
  }

  int action_index(const Action &a) {
    auto it = action_ids_.find(a);
    if (it != action_ids_.end()) return it->second;
    actions.push_back(a);
    int id = static_cast<int>(actions.size());
    action_ids_[a] = id;
    return id;
  }

  std::vector<Sym> read_seq(const std::string &head, int line) {
    std::vector<Sym> body;
    while (true) {
      const Tok &t = peek();
      if (t.kind == Tok::Punct && (t.text == "|" || t.text == ";" || t.text == ")" ||
                                   t.text == "]" || t.text == "}"))
        return body;
      Tok c = next();
      switch (c.kind) {
      case Tok::Quoted:
        body.push_back({Sym::Term, c.text});
        break;
      case Tok::Ident: {
        bool cls = std::find_if(std::begin(kClasses), std::end(kClasses),
                                [&](const char *k) { return c.text == k; }) != std::end(kClasses);
        if (cls) body.push_back({Sym::Term, "<" + c.text + ">"});
        else {
          body.push_back({Sym::NonTerm, c.text});
          used_.insert({c.text, c.line});
        }
        break;
      }
      case Tok::Action: {
        Action a;
        a.opcode = std::atoi(c.text.c_str());
        if (a.opcode <= 0) fail(where(c), "bad opcode @" + c.text);
        std::vector<std::pair<int, std::string>> argnames;
        if (at("(") && peek().glued) {
          next();
          while (!at(")")) {
            Tok n = next();
            // NAME=n names a slot or switch number (it leaves the tables as n alone does).
            if (n.kind == Tok::Ident && at("=")) {
              if (!upper_name(n.text)) fail(where(n), "the name " + n.text + " must be upper case");
              next();
              argnames.push_back({static_cast<int>(a.args.size()), n.text});
              n = next();
            }
            if (n.kind != Tok::Number) fail(where(n), "action argument must be a number, found '" + n.text + "'");
            a.args.push_back(std::atoi(n.text.c_str()));
            if (at(",")) next();
          }
          next();
        }
        Sym s{Sym::Act, ""};
        s.action = action_index(a);
        s.argnames = argnames;
        s.where = where(c);
        body.push_back(s);
        break;
      }
      case Tok::MacroCall:
        expand_macro(c);
        break;
      case Tok::Punct: {
        if (c.text == "(" || c.text == "[" || c.text == "{") {
          std::string nt = fresh(head);
          const char *close = c.text == "(" ? ")" : c.text == "[" ? "]" : "}";
          size_t first = rules.size();
          read_alts(nt, c.line, close);
          if (c.text == "[") rules.push_back({nt, {}, c.line});
          if (c.text == "{") {
            for (size_t r = first; r < rules.size(); ++r)
              if (rules[r].head == nt) rules[r].body.push_back({Sym::NonTerm, nt});
            rules.push_back({nt, {}, c.line});
          }
          defined_[nt] = c.line;
          body.push_back({Sym::NonTerm, nt});
          break;
        }
        fail(where(c), "unexpected '" + c.text + "'");
      }
      default:
        fail(where(c), "unexpected end of source");
      }
    }
    (void)line;
  }

public:
  std::set<std::pair<std::string, int>> used_;

private:
  std::vector<Tok> t_;
  size_t p_ = 0;
  std::string file_;
  std::map<std::string, Macro> macros_;
  std::map<Action, int> action_ids_;
  int nfresh_ = 0;
  long expansions_ = 0;
};

// ---- tables -----------------------------------------------------------------------------------

struct Tables {
  std::vector<int> body, ruleoff, rulehead, select, selbase, actop, actargoff, actargs;
  std::vector<int> termnames, termoff, termorder, delcost, inscost, repairoff, repair;
  int T = 0, nselect = 0, nrepair = 0, nrules = 0, nnt = 0, nact = 0, nopair = 0;
  std::vector<std::string> terms;
};

Tables build(Reader &rd, const std::string &file) {
  for (auto &[name, line] : rd.used_)
    if (!rd.defined_.count(name)) fail(file + ":" + std::to_string(line), "undefined nonterminal " + name);
  if (rd.first_.empty()) fail(file, "no rules");

  // Terminals: the classes, then every keyword and punctuation in byte order, then $$$.
  std::set<std::string> words;
  for (auto &r : rd.rules)
    for (auto &s : r.body)
      if (s.kind == Sym::Term && s.name[0] != '<') words.insert(s.name);
  for (auto &w : words) {
    std::string bare = w.back() == '$' && w.size() > 1 ? w.substr(0, w.size() - 1) : w;
    if (bare != w && words.count(bare)) fail(file, "keyword " + bare + " stored both with and without $");
    for (char ch : w)
      if (std::islower(static_cast<unsigned char>(ch))) fail(file, "keyword '" + w + "' must be upper case");
  }
  Tables tb;
  std::map<std::string, int> tnum;
  for (int i = 0; i < 19; ++i) {
    tb.terms.push_back(kClasses[i]);
    tnum["<" + std::string(kClasses[i]) + ">"] = i + 1;
  }
  for (auto &w : words) {  // std::set<std::string> orders by bytes
    tb.terms.push_back(w);
    tnum[w] = static_cast<int>(tb.terms.size());
  }
  tb.terms.push_back("$$$");
  int T = tb.T = static_cast<int>(tb.terms.size());
  if (T > 4000) fail(file, "too many terminals");

  // Nonterminals: 0 is the start, then in order of definition.
  std::map<std::string, int> ntnum;
  std::vector<std::string> ntname{"$start"};
  ntnum["$start"] = 0;
  for (auto &r : rd.rules)
    if (!ntnum.count(r.head)) {
      ntnum[r.head] = static_cast<int>(ntname.size());
      ntname.push_back(r.head);
    }
  int nopair_nt = static_cast<int>(ntname.size());
  ntname.push_back("$nopair");
  int NNT = tb.nnt = static_cast<int>(ntname.size());

  // Numbered rules: rule 0 first, then the source rules, then the no-pair rule.
  struct NRule { int head; std::vector<int> body; };  // body in source order; actions negative
  std::vector<NRule> rules;
  rules.push_back({0, {T + 1 + ntnum[rd.first_], tnum["<ENDJB>"], T}});
  for (auto &r : rd.rules) {
    NRule n{ntnum[r.head], {}};
    for (auto &s : r.body) {
      if (s.kind == Sym::Term) n.body.push_back(tnum[s.name]);
      else if (s.kind == Sym::NonTerm) n.body.push_back(T + 1 + ntnum[s.name]);
      else n.body.push_back(-s.action);
    }
    rules.push_back(n);
  }
  tb.nopair = static_cast<int>(rules.size());
  rules.push_back({nopair_nt, {}});
  tb.nrules = static_cast<int>(rules.size());
  tb.nact = static_cast<int>(rd.actions.size());
  if (tb.nrules > 32000 || tb.nact > 32000) fail(file, "grammar too large");

  auto isnt = [&](int s) { return s > T; };
  auto isterm = [&](int s) { return s >= 1 && s <= T; };

  // FIRST and nullable of nonterminals.
  std::vector<std::set<int>> first(NNT);
  std::vector<bool> nullable(NNT, false);
  for (bool changed = true; changed;) {
    changed = false;
    for (auto &r : rules) {
      bool all = true;
      for (int s : r.body) {
        if (s < 0) continue;
        if (isterm(s)) {
          changed |= first[r.head].insert(s).second;
          all = false;
          break;
        }
        int b = s - T - 1;
        for (int f : first[b]) changed |= first[r.head].insert(f).second;
        if (!nullable[b]) { all = false; break; }
      }
      if (all && !nullable[r.head]) nullable[r.head] = changed = true;
    }
  }
  auto first_of = [&](const std::vector<int> &seq, size_t from, bool &eps) {
    std::set<int> out;
    eps = true;
    for (size_t i = from; i < seq.size(); ++i) {
      int s = seq[i];
      if (s < 0) continue;
      if (isterm(s)) { out.insert(s); eps = false; return out; }
      int b = s - T - 1;
      out.insert(first[b].begin(), first[b].end());
      if (!nullable[b]) { eps = false; return out; }
    }
    return out;
  };
  std::vector<std::set<int>> follow(NNT);
  for (bool changed = true; changed;) {
    changed = false;
    for (auto &r : rules)
      for (size_t i = 0; i < r.body.size(); ++i) {
        int s = r.body[i];
        if (!isnt(s)) continue;
        int b = s - T - 1;
        bool eps;
        auto f = first_of(r.body, i + 1, eps);
        for (int x : f) changed |= follow[b].insert(x).second;
        if (eps)
          for (int x : follow[r.head]) changed |= follow[b].insert(x).second;
      }
  }

  // LL(1) selection: entry +(r+1) chosen by FIRST, -(r+1) for an empty body chosen by FOLLOW.
  std::vector<std::map<int, int>> sel(NNT);
  std::string conflicts;
  for (int r = 0; r < static_cast<int>(rules.size()); ++r) {
    if (r == tb.nopair) continue;
    auto &R = rules[r];
    bool eps;
    auto f = first_of(R.body, 0, eps);
    auto put = [&](int t, int e) {
      auto [it, fresh] = sel[R.head].insert({t, e});
      if (!fresh && it->second != e) {
        int other = std::abs(it->second) - 1;
        conflicts += "  " + ntname[R.head] + " on " + tb.terms[t - 1] + ": rules " +
                     std::to_string(other) + " and " + std::to_string(r) + " (line " +
                     std::to_string(r > 0 && r <= static_cast<int>(rd.rules.size()) ? rd.rules[r - 1].line : 0) + ")\n";
      }
    };
    for (int t : f) put(t, r + 1);
    if (eps)
      for (int t : follow[R.head]) put(t, -(r + 1));
  }
  if (!conflicts.empty()) fail(file, "the grammar is not LL(1):\n" + conflicts);

  // Unreachable nonterminals are a source error (they usually mean a misspelt name).
  {
    std::vector<bool> seen(NNT, false);
    std::vector<int> work{0};
    seen[0] = true;
    while (!work.empty()) {
      int a = work.back();
      work.pop_back();
      for (auto &r : rules)
        if (r.head == a)
          for (int s : r.body)
            if (isnt(s) && !seen[s - T - 1]) { seen[s - T - 1] = true; work.push_back(s - T - 1); }
    }
    for (int a = 1; a < NNT; ++a)
      if (!seen[a] && a != nopair_nt) fail(file, "rule " + ntname[a] + " is never used");
  }

  // Table 1 and 2 and 3.
  for (auto &r : rules) {
    tb.ruleoff.push_back(static_cast<int>(tb.body.size()));
    tb.rulehead.push_back(r.head);
    tb.body.push_back(static_cast<int>(r.body.size()));
    for (auto it = r.body.rbegin(); it != r.body.rend(); ++it) tb.body.push_back(*it);
  }

  // Tables 4 and 5: comb packing, first fit, rows with most entries first.
  const int filler = -(tb.nopair + 1);
  std::vector<int> order(NNT);
  for (int a = 0; a < NNT; ++a) order[a] = a;
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return sel[x].size() > sel[y].size(); });
  std::vector<int> comb;
  std::vector<bool> used;
  tb.selbase.assign(NNT, 0);
  for (int a : order) {
    if (sel[a].empty()) { tb.selbase[a] = 0; continue; }
    int lo = sel[a].begin()->first;
    for (int base = -lo;; ++base) {
      bool ok = true;
      for (auto &[t, e] : sel[a]) {
        size_t at = static_cast<size_t>(base + t);
        if (at < used.size() && used[at]) { ok = false; break; }
      }
      if (!ok) continue;
      for (auto &[t, e] : sel[a]) {
        size_t at = static_cast<size_t>(base + t);
        if (at >= comb.size()) { comb.resize(at + 1, filler); used.resize(at + 1, false); }
        comb[at] = e;
        used[at] = true;
      }
      tb.selbase[a] = base;
      break;
    }
  }
  tb.select = comb;
  tb.nselect = static_cast<int>(comb.size());
  if (tb.nselect > 65535) fail(file, "selection table too large");

  // Tables 6, 7, 8.
  int room = std::max(512, tb.nact);
  tb.actop.assign(room, 0);
  tb.actargoff.assign(room, -1);
  for (int a = 0; a < tb.nact; ++a) {
    tb.actop[a] = rd.actions[a].opcode;
    if (!rd.actions[a].args.empty()) {
      tb.actargoff[a] = static_cast<int>(tb.actargs.size());
      tb.actargs.push_back(static_cast<int>(rd.actions[a].args.size()));
      for (int v : rd.actions[a].args) tb.actargs.push_back(v);
    }
  }
  if (tb.actargs.empty()) tb.actargs.push_back(0);

  // Tables 9, 10, 11.
  for (int t = 1; t <= T; ++t) {
    const std::string &n = tb.terms[t - 1];
    if (n.size() > 255) fail(file, "terminal name too long");
    tb.termoff.push_back(static_cast<int>(tb.termnames.size()));
    tb.termnames.push_back(static_cast<int>(n.size()));
    for (unsigned char ch : n) tb.termnames.push_back(ch);
    tb.termorder.push_back(t);
  }
  tb.termorder.push_back(0);

  // Tables 12 and 13: costs.
  std::vector<int> tins(T + 1, 10);
  const int ins_class[19] = {10, 1, 2, 2, 4, 5, 3, 50, 50, 50, 50, 10, 10, 10, 10, 10, 10, 10, 10};
  for (int t = 1; t <= 19; ++t) tins[t] = ins_class[t - 1];
  for (int t = 1; t <= T; ++t) {
    int d = 10;
    if (t >= 2 && t <= 19) d = 50;
    if (t == T) d = 127;
    tb.delcost.push_back(d);
  }
  // Cheapest terminal string of each nonterminal (fixed point over the rules).
  const long INF = 1L << 40;
  std::vector<long> cost(NNT, INF);
  std::vector<std::vector<int>> cheapest(NNT);
  for (bool changed = true; changed;) {
    changed = false;
    for (auto &r : rules) {
      long c = 0;
      std::vector<int> str;
      bool ok = true;
      for (int s : r.body) {
        if (s < 0) continue;
        if (isterm(s)) { c += tins[s]; str.push_back(s); continue; }
        int b = s - T - 1;
        if (cost[b] >= INF) { ok = false; break; }
        c += cost[b];
        str.insert(str.end(), cheapest[b].begin(), cheapest[b].end());
      }
      if (ok && c < cost[r.head]) {
        cost[r.head] = c;
        cheapest[r.head] = str;
        changed = true;
      }
    }
  }
  for (int t = 1; t <= T; ++t) tb.inscost.push_back(tins[t]);
  for (int a = 0; a < NNT; ++a) {
    long c = a == 0 ? 127 : std::min<long>(cost[a], 127);
    tb.inscost.push_back(static_cast<int>(c));
  }
  // Tables 14 and 15: repair strings (at most 4 terminals), shared when equal.
  std::map<std::vector<int>, int> seen;
  for (int a = 0; a < NNT; ++a) {
    std::vector<int> s = cheapest[a];
    if (s.size() > 4) s.resize(4);
    auto it = seen.find(s);
    if (it == seen.end()) {
      int off = static_cast<int>(tb.repair.size());
      tb.repair.push_back(static_cast<int>(s.size()));
      tb.repair.insert(tb.repair.end(), s.begin(), s.end());
      it = seen.insert({s, off}).first;
    }
    tb.repairoff.push_back(it->second);
  }
  tb.nrepair = static_cast<int>(tb.repair.size());
  return tb;
}

// ---- names of slots and switches --------------------------------------------------------------

// Which arguments of an action are slot numbers (S) or switch numbers (W), by opcode.
const char *slot_args(int opcode) {
  switch (opcode) {
  case 5: return "W";
  case 6:
  case 7:
  case 8:
  case 17:
  case 18:
  case 24:
  case 33:
  case 35: return "S";
  case 31: return "SS";
  default: return "";
  }
}

struct Named {
  bool isswitch;
  int number;
  std::string where;
};

// The names of one node: name -> switch or slot number.
struct NodeNames {
  std::map<std::string, Named> names;
};

// The nodes of one grammar, in the order of their directives.
struct GrammarNames {
  std::vector<std::string> order;
  std::map<std::string, NodeNames> nodes;
};

GrammarNames collect_names(const Reader &rd, const std::string &file) {
  // The statement rule's alternatives, each one nonterminal.
  std::set<std::string> stmts;
  for (auto &r : rd.rules)
    if (r.head == rd.first_) {
      if (r.body.size() != 1 || r.body[0].kind != Sym::NonTerm)
        fail(file, "each alternative of " + rd.first_ + " must be one statement rule");
      stmts.insert(r.body[0].name);
    }
  std::map<std::string, std::string> owner;  // statement rule -> node
  for (auto &d : rd.nodes)
    for (auto &r : d.rules) {
      if (!stmts.count(r)) fail(d.where, r + " is not a statement of " + rd.first_);
      if (owner.count(r))
        fail(d.where, "statement " + r + " belongs to nodes " + owner[r] + " and " + d.name);
      owner[r] = d.name;
    }
  for (auto &s : stmts)
    if (!owner.count(s))
      fail(file, "statement " + s + " belongs to no node (a node directive names it)");

  std::map<std::string, std::vector<const Rule *>> byhead;
  for (auto &r : rd.rules) byhead[r.head].push_back(&r);

  GrammarNames g;
  for (auto &d : rd.nodes) {
    if (g.nodes.count(d.name)) fail(d.where, "node " + d.name + " declared twice");
    g.order.push_back(d.name);
    NodeNames &nn = g.nodes[d.name];
    auto name = [&](const std::string &n, bool sw, int number, const std::string &where) {
      auto [it, fresh] = nn.names.insert({n, {sw, number, where}});
      if (!fresh && (it->second.isswitch != sw || it->second.number != number))
        fail(where, d.name + " " + n + " is " + (sw ? "switch " : "slot ") +
                        std::to_string(number) + " here and " +
                        (it->second.isswitch ? "switch " : "slot ") +
                        std::to_string(it->second.number) + " at " + it->second.where);
    };
    for (auto &e : d.extras) name(e.name, e.isswitch, e.number, d.where);
    // Every action reachable from the node's statements: its named numbers, then a name for
    // each number written bare.
    std::set<std::string> seen(d.rules.begin(), d.rules.end());
    std::vector<std::string> work(d.rules.begin(), d.rules.end());
    std::vector<std::pair<const Sym *, int>> bare;  // action, argument
    while (!work.empty()) {
      std::string h = work.back();
      work.pop_back();
      for (const Rule *r : byhead[h])
        for (auto &s : r->body) {
          if (s.kind == Sym::NonTerm && seen.insert(s.name).second) work.push_back(s.name);
          if (s.kind != Sym::Act) continue;
          const Action &a = rd.actions[s.action - 1];
          const std::string kinds = slot_args(a.opcode);
          for (auto &[pos, n] : s.argnames)
            if (pos >= static_cast<int>(kinds.size()))
              fail(s.where, "argument " + std::to_string(pos + 1) + " of @" +
                                std::to_string(a.opcode) + " is not a slot or switch number");
          for (size_t i = 0; i < kinds.size() && i < a.args.size(); ++i) {
            auto it = std::find_if(s.argnames.begin(), s.argnames.end(),
                                   [&](auto &p) { return p.first == int(i); });
            if (it != s.argnames.end())
              name(it->second, kinds[i] == 'W', a.args[i], s.where);
            else
              bare.push_back({&s, static_cast<int>(i)});
          }
        }
    }
    for (auto &[s, i] : bare) {
      const Action &a = rd.actions[s->action - 1];
      const bool sw = slot_args(a.opcode)[i] == 'W';
      bool named = false;
      for (auto &[n, v] : nn.names) named = named || (v.isswitch == sw && v.number == a.args[i]);
      if (!named)
        fail(s->where, std::string(sw ? "switch " : "slot ") + std::to_string(a.args[i]) +
                           " of node " + d.name + " has no name (write NAME=" +
                           std::to_string(a.args[i]) + " where an option sets it)");
    }
  }
  // Switches 0 to 63 of the nodes named in switches(NODE), which this node carries after parsing:
  // their names become this node's, and no number may mean two things.
  for (auto &d : rd.nodes)
    for (auto &m : d.merges) {
      if (!g.nodes.count(m)) fail(d.where, "switches(" + m + "): no node " + m);
      NodeNames &nn = g.nodes[d.name];
      for (auto &[n, v] : g.nodes[m].names) {
        if (!v.isswitch || v.number >= 64) continue;
        for (auto &[n2, v2] : nn.names)
          if (v2.isswitch && v2.number == v.number && n2 != n)
            fail(d.where, "switch " + std::to_string(v.number) + " of " + d.name + " is both " +
                              n2 + " and " + m + "'s " + n);
        auto [it, fresh] = nn.names.insert({n, v});
        if (!fresh && (!it->second.isswitch || it->second.number != v.number))
          fail(d.where, d.name + " " + n + " differs from " + m + "'s " + n);
      }
    }
  return g;
}

// The names header: one constant per name of each node, with the shared prefix where every
// grammar gives the name the same number, else with the prefix of each grammar that has it.
std::string names_header(const std::string &shared, const std::vector<std::string> &prefixes,
                         const std::vector<std::string> &sources,
                         const std::vector<std::string> &files,
                         const std::vector<GrammarNames> &gs) {
  std::vector<std::string> order;
  for (auto &g : gs)
    for (auto &n : g.order)
      if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  std::ostringstream sw, sl;
  for (auto &node : order) {
    // name -> per grammar (present, switch, number)
    std::map<std::string, std::vector<const Named *>> all;
    for (size_t k = 0; k < gs.size(); ++k) {
      auto it = gs[k].nodes.find(node);
      if (it == gs[k].nodes.end()) continue;
      for (auto &[n, v] : it->second.names) {
        auto &vec = all[n];
        vec.resize(gs.size(), nullptr);
        vec[k] = &v;
      }
    }
    struct Line {
      bool isswitch;
      int number;
      std::string text;
    };
    std::vector<Line> lines;
    for (auto &[n, vec] : all) {
      bool same = true;
      for (auto *v : vec)
        same = same && v && v->isswitch == vec[0]->isswitch && v->number == vec[0]->number;
      if (same) {
        lines.push_back({vec[0]->isswitch, vec[0]->number, shared + "_" + node + "_" + n});
        continue;
      }
      for (size_t k = 0; k < vec.size(); ++k)
        if (vec[k])
          lines.push_back({vec[k]->isswitch, vec[k]->number, prefixes[k] + "_" + node + "_" + n});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
      return a.number != b.number ? a.number < b.number : a.text < b.text;
    });
    bool anysw = false, anysl = false;
    for (auto &l : lines) {
      std::ostringstream &o = l.isswitch ? sw : sl;
      bool &any = l.isswitch ? anysw : anysl;
      if (!any) o << "  // " << node << "\n";
      any = true;
      o << "  " << l.text << " = " << l.number << ",\n";
    }
  }
  std::ostringstream h;
  std::string from;
  for (size_t k = 0; k < files.size(); ++k) from += (k ? ", " : "") + files[k];
  h << "// Generated by tools/grammargen from " << from << "; do not edit.\n"
    << "// The switch and slot numbers of the parsed statement nodes, by name: " << shared
    << "_NODE_NAME where the\n// grammars agree, ";
  for (size_t k = 0; k < prefixes.size(); ++k)
    h << (k ? " and " : "") << prefixes[k] << "_NODE_NAME (" << sources[k] << ")";
  h << " where\n// only one grammar has the name or they give it different numbers.\n"
    << "#pragma once\n\n#include \"host/zstmt.h\"\n\n"
    << "enum ZSwitchNo : int {\n"
    << sw.str() << "};\n\n"
    << "enum ZSlotNo : int {\n"
    << sl.str() << "};\n";
  return h.str();
}

void emit_array(std::ostream &o, const char *type, const std::string &name, const std::vector<int> &v) {
  o << "static const " << type << " " << name << "[" << std::max<size_t>(v.size(), 1) << "] = {";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 16 == 0) o << "\n  ";
    o << v[i] << ",";
  }
  o << "\n};\n";
}

}  // namespace

// The sources read as one text; the first names the grammar in messages.
Reader read_sources(const std::vector<std::string> &files) {
  std::vector<Tok> toks;
  for (const std::string &f : files) {
    std::ifstream in(f);
    if (!in) fail(f, "cannot read");
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Tok> t = lex(ss.str(), f);
    if (!toks.empty()) toks.pop_back();
    toks.insert(toks.end(), t.begin(), t.end());
  }
  Reader rd(toks, files.front());
  rd.run();
  return rd;
}

std::string base_name(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

void write_file(const std::string &path, const std::string &text) {
  std::ifstream old(path);
  std::stringstream os;
  if (old) os << old.rdbuf();
  if (old && os.str() == text) return;  // unchanged: keep the timestamp
  std::ofstream out(path);
  if (!out) fail(path, "cannot write");
  out << text;
}

// grammargen --names OUT.h SHARED PREFIX SOURCE.grm... [-- PREFIX SOURCE.grm...]...
int names_main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(
        stderr,
        "usage: grammargen --names OUT.h SHARED PREFIX SOURCE.grm... [-- PREFIX SOURCE.grm...]\n");
    return 2;
  }
  std::vector<std::string> prefixes, sources;
  std::vector<std::vector<std::string>> groups;
  for (int i = 4; i < argc; ++i) {
    if (std::string(argv[i]) == "--") continue;
    if (i == 4 || std::string(argv[i - 1]) == "--") {
      prefixes.push_back(argv[i]);
      groups.emplace_back();
      continue;
    }
    groups.back().push_back(argv[i]);
  }
  std::vector<GrammarNames> gs;
  std::vector<std::string> seen;
  for (auto &files : groups) {
    if (files.empty()) fail("grammargen", "a grammar without sources");
    Reader rd = read_sources(files);
    gs.push_back(collect_names(rd, files.front()));
    sources.push_back(base_name(files.front()));
    for (auto &f : files)
      if (std::find(seen.begin(), seen.end(), base_name(f)) == seen.end())
        seen.push_back(base_name(f));
  }
  write_file(argv[2], names_header(argv[3], prefixes, sources, seen, gs));
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--names") return names_main(argc, argv);
  if (argc < 6) {
    std::fprintf(
        stderr,
        "usage: grammargen PREFIX BUILDER OUT.h OUT.cpp SOURCE.grm...\n"
        "       grammargen --names OUT.h SHARED PREFIX SOURCE.grm... [-- PREFIX SOURCE.grm...]\n");
    return 2;
  }
  std::string prefix = argv[1], builder = argv[2], file = argv[5];
  Reader rd = read_sources(std::vector<std::string>(argv + 5, argv + argc));
  Tables tb = build(rd, file);

  std::ostringstream h;
  h << "// Generated by tools/grammargen from " << file.substr(file.find_last_of('/') + 1)
    << "; do not edit.\n"
    << "// " << tb.T << " terminals, " << tb.nnt << " nonterminals, " << tb.nrules << " rules, "
    << tb.nact << " actions.\n#pragma once\n\n#include <cstdint>\n#include <cstring>\n\n#include \"host/zstmt.h\"\n\n";
  emit_array(h, "int16_t", prefix + "_t1", tb.body);
  emit_array(h, "uint16_t", prefix + "_t2", tb.ruleoff);
  emit_array(h, "uint16_t", prefix + "_t3", tb.rulehead);
  emit_array(h, "int16_t", prefix + "_t4", tb.select);
  emit_array(h, "int16_t", prefix + "_t5", tb.selbase);
  emit_array(h, "int16_t", prefix + "_t6", tb.actop);
  emit_array(h, "int16_t", prefix + "_t7", tb.actargoff);
  emit_array(h, "int16_t", prefix + "_t8", tb.actargs);
  emit_array(h, "uint8_t", prefix + "_t9", tb.termnames);
  emit_array(h, "uint16_t", prefix + "_t10", tb.termoff);
  emit_array(h, "uint16_t", prefix + "_t11", tb.termorder);
  emit_array(h, "uint8_t", prefix + "_t12", tb.delcost);
  emit_array(h, "uint8_t", prefix + "_t13", tb.inscost);
  emit_array(h, "uint16_t", prefix + "_t14", tb.repairoff);
  emit_array(h, "uint16_t", prefix + "_t15", tb.repair);
  h << "\n// Table sizes (entries), for readers that check their indices.\n"
    << "[[maybe_unused]] static const int " << prefix << "_nrules = " << tb.nrules << ";\n"
    << "[[maybe_unused]] static const int " << prefix << "_nnonterm = " << tb.nnt << ";\n"
    << "[[maybe_unused]] static const int " << prefix << "_nactions = " << tb.nact << ";\n"
    << "[[maybe_unused]] static const int " << prefix << "_nbody = " << tb.body.size() << ";\n"
    << "[[maybe_unused]] static const int " << prefix << "_nargs = " << tb.actargs.size() << ";\n\n"
    << "// Fills descriptor G: the header values, zero elsewhere, and the table addresses.\n"
    << "[[maybe_unused]] static void " << prefix << "_fill(ZGrammar *g) {\n"
    << "  std::memset(g, 0, sizeof *g);\n"
    << "  g->format = 1;\n"
    << "  g->startsym = " << tb.T + 1 << ";\n"
    << "  g->ntermin = " << tb.T << ";\n"
    << "  g->nselect = " << tb.nselect << ";\n";
  for (int i = 1; i <= 15; ++i) h << "  g->table[" << i - 1 << "] = " << prefix << "_t" << i << ";\n";
  h << "  g->costforbid = 127;\n  g->repairbound = 63;\n  g->nrepair = " << tb.nrepair
    << ";\n  g->nclasses = 19;\n}\n";

  std::string hname = argv[3];
  std::ostringstream c;
  c << "// Generated by tools/grammargen; do not edit.\n"
    << "// The descriptor builder of this grammar: 328 bytes from the task pool, filled from the\n"
    << "// constant tables. When the pool refuses, the size is reported and the step ends with 1016.\n"
    << "#include \"" << hname.substr(hname.find_last_of('/') + 1) << "\"\n"
    << "#include \"core/grammar/zgrammar.h\"\n#include \"host/zhostctx.h\"\n#include \"host/zsvc_core.h\"\n\n"
    << "ZGrammar *" << builder << "() {\n"
    << "  ZPool *pool = ztaskpool();\n"
    << "  auto *g = static_cast<ZGrammar *>(pool->alloc(pool, sizeof(ZGrammar), 0x3002));\n"
    << "  if (!g) {\n"
    << "    vxNoMemoryReport(static_cast<int64_t>(sizeof(ZGrammar)));\n"
    << "    vxStepEnd(1016, 0);\n"
    << "    return nullptr;\n"
    << "  }\n"
    << "  " << prefix << "_fill(g);\n"
    << "  return g;\n}\n";

  write_file(argv[3], h.str());
  write_file(argv[4], c.str());
  return 0;
}
