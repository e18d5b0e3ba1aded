// The host's statement parser: reads the statements of a step with a procedure's grammar
// descriptor (host/zstmt.h) and builds the parsed statement nodes.
//
// The parser is table-driven (LL(1), tables 1 to 11 of the descriptor). A word is a keyword only
// where the grammar expects that keyword: when the top of the parse stack can accept the
// keyword's terminal it is read as the keyword, otherwise as a name. Actions carry out the
// opcodes of host/zstmt.h: node creation, switches, value slots, lists, variable-list expansion
// against the input data set, number lists, range checks, data-set options, and calls of the
// module's MODEL/EFFECT hook (opcodes 23 and 39) through the parse context.
//
// A syntax error is reported with the statement, its line and column and the tokens that were
// expected; the rest of the statement is skipped and the error counted. Values out of their range
// are reported and counted the same way, and the parse goes on. No input, however malformed,
// crashes the parser: every table index is checked and list expansions are bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/zhostctx.h"
#include "host/zstmt.h"
#include "stathost/core/lexer.h"
#include "stathost/core/log.h"
#include "stathost/core/program.h"

namespace stathost {
class Host;
}

namespace stathost::parse {

// A variable of a data set as variable lists need it: name and type, in data-set order.
struct VarInfo {
  std::string name;
  bool numeric = true;
};

// Sets up the calling thread's spare chunks of parse nodes (kept between a thread's parsers). A
// thread-local object that needs destroying is registered with the C library when first built,
// and the library ends the process if that registration finds no memory: a thread that parses
// calls this while memory is plentiful (the main thread at start-up), so that a step's parse
// under a want of memory reports it instead.
void prime_parser_thread();

// What the parser needs of the data layer.
class DataSource {
public:
  virtual ~DataSource() = default;
  // The input data set NAME (lib.member or member); "" asks for the most recent data set.
  // Returns a handle, or null with a reason in ERR ("-": the data layer has reported it).
  virtual void *input(const std::string &name, std::string &err) = 0;
  // An output data set NAME; "" asks for the host's default output data set.
  virtual void *output(const std::string &name, std::string &err) = 0;
  // The variables of an input data set, in data-set order (null for an output data set).
  virtual const std::vector<VarInfo> *variables(void *ds) = 0;
  // The data set's name, for messages and dumps.
  virtual std::string name(void *ds) = 0;
};

// Expands a variable-list shortcut over VARS into 0-based variable indices (in data-set order
// for ranges, prefixes and type groups). KIND is a ZTermKind or 1 for a single name. Returns
// false with a reason when a name is not in the list or a range is not valid.
bool expand_varlist(const std::vector<VarInfo> &vars, int kind, const std::string &first,
                    const std::string &second, std::vector<uint32_t> &out, std::string &err);

// A message of the parser: catalogue set 3, NUMBER, with the statement and two details, and
// where it was found; TEXT is the formatted message.
struct Diagnostic {
  Severity severity = Severity::Error;
  int set = 3;
  int number = 0;
  std::vector<std::string> args;  // statement, detail, detail
  std::string file;
  int line = 0, column = 0;
  std::string text;
};

// The printf-style text of parser message NUMBER of set 3 in the built-in catalogue
// (stathost/messages/parse.msg), or null when there is none taking a diagnostic's arguments; and
// a diagnostic's text.
const char *message_format(int number);
std::string format_message(const Diagnostic &d);

// One token as the parser reads it.
struct PToken {
  int cls = 0;          // token class (ZTokenClass), or 0 for punctuation
  std::string text;     // as written (names), value (strings), operator (punctuation)
  int keyword = 0;      // terminal of the keyword or punctuation this text spells (0: none)
  double value = 0.0;
  int line = 0, column = 0;
};

// The result of parsing one step's statements.
struct ParsedStep {
  ZStmtNode *head = nullptr;
  int errors = 0;
  // Effects as written, by node and slot, when no hook builds them (for --dump-statements).
  struct EffectText {
    const ZStmtNode *node;
    int slot;
    std::vector<std::string> terms;
  };
  std::vector<EffectText> effects;
  // BY statement: DESCENDING per listed variable, NOTSORTED.
  std::vector<bool> by_descending;
  bool by_notsorted = false;
  // What each filled slot holds: 'v' variable numbers, 'n' doubles, 't' texts (lists), 'd' a
  // data-set handle. Single numbers and texts are not recorded.
  std::map<const ZStmtSlot *, char> kinds;
};

class StatementParser {
public:
  explicit StatementParser(const ZGrammar *grammar);
  ~StatementParser();

  void set_data(DataSource *ds) { data_ = ds; }
  // The parse context (parser area) to keep up to date and whose hook to call; null: the parser
  // keeps one of its own.
  void set_context(ZParseContext *pctx) { pctx_ = pctx; }
  // The statement-callback table (8 entries) to call: entry 1 B when a statement's keyword has
  // been read, entry 1 A after each statement, entry 2 B at RUN, entry 0 B at the end of the
  // step. Null: no callbacks.
  void set_callbacks(ZStmtCallback *table) { callbacks_ = table; }
  // Told the keyword of each statement before entry 1 B is called.
  void on_statement(std::function<void(const std::string &)> fn) { on_stmt_ = std::move(fn); }
  // Receives every message (with its file, line and column already in the text).
  void on_message(std::function<void(const Diagnostic &)> fn) { on_msg_ = std::move(fn); }
  // With KEEP_GOING the parse status is cleared after each statement, so that a dump shows every
  // statement; otherwise the error count stays in the context for the callbacks to see.
  void set_keep_going(bool v) { keep_going_ = v; }
  // The pool that value lists are allocated from (the step's pool, which vxTermLevelSet grows
  // them from too, so that the module's hook can grow them); null: the parser's own memory.
  void set_list_pool(ZPool *pool) { list_pool_ = pool; }
  // Called with the size of a value list that the list pool cannot give; it may leave the parse
  // by throwing (the host ends the step). When it returns, the list is reported as too long.
  void on_no_memory(std::function<void(uint64_t)> fn) { on_nomem_ = std::move(fn); }

  // Parses the statements of a step; the nodes live as long as the parser.
  ParsedStep parse(const std::vector<Statement> &stmts, std::string_view ended_by = "");

  // Converts a statement's tokens to the parser's (exposed for tests).
  std::vector<PToken> tokens(const Statement &st) const;
  // Terminal number of a keyword or punctuation text (upper case), 0 when the grammar has none.
  int terminal(const std::string &text) const;
  // The name of terminal T as users see it.
  std::string terminal_name(int t) const;

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
  DataSource *data_ = nullptr;
  ZParseContext *pctx_ = nullptr;
  ZStmtCallback *callbacks_ = nullptr;
  std::function<void(const std::string &)> on_stmt_;
  std::function<void(const Diagnostic &)> on_msg_;
  bool keep_going_ = false;
  ZPool *list_pool_ = nullptr;
  std::function<void(uint64_t)> on_nomem_;
  friend struct StmtRun;
};

// The token services over the parser's scanner (the parser object's field at byte 248).
ZToken *token_next(void *scanner, ZToken *token, void *arg);
void token_skip(void *scanner);
// The scanner of the statement being parsed on this thread, while its statement callbacks run
// (null between statements), and the token that a scanner has just read.
void *active_scanner();
ZToken *current_token(void *scanner);
// Where the statement being parsed on this thread names NAME (case-blind): its file and the line
// and column of that name (the one nearest before the token just read, else the first after it);
// false between statements or when the statement has no such name.
bool active_name_position(std::string_view name, std::string &file, int &line, int &column);

// Writes the parsed nodes of a step as text: one block per statement with its name, switches
// and slots (values, texts, lists with their items; variable numbers with their names).
std::string dump_nodes(const ParsedStep &step, DataSource *data, void *input);

// The area's installs (stathost/areas.cpp): the statement parser's services and
// --dump-statements (area.cpp); the services of the module's effect machinery (effectsvc.cpp).
void install_parse(Host &h);
void install_effect_services(Host &h);

} // namespace stathost::parse
