// The program reader: a program file split into global statements and steps.
//
// Language: statements end with ';'. Global statements set system options and macro variables:
//   OPTIONS name=value ...;        LET name = value;
// A step begins with the procedure statement (its first word the procedure's name, such as
// VELMORA or PROBIT) and ends at RUN;, QUIT;, the next procedure statement or the end of the
// file. Global statements inside a step take effect before the step runs. A statement outside a
// step that is neither global, RUN nor QUIT begins a step too; the step runner reports it when
// the procedure is not known.
//
// Each statement keeps its tokens (without the closing ';') and its original text (from its
// first token through its ';'). The text is not copied: the program's text is kept once, and a
// statement holds its own token records (8 bytes each) into it.
//
// A run reads the program lazily (ProgramReader): the next step is split off, lexed and parsed
// when the run reaches it, and released when it has ended, so that a run holds the text and one
// step, whatever the number of steps.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "stathost/core/lexer.h"

namespace stathost {

struct Statement {
  TokenList tokens;            // without the ';' (and without the End token)
  int line = 0;                // line and column of the first token
  int column = 0;
  bool terminated = true;      // false when the file ended before its ';'

  // Upper-case first word; empty when the statement does not begin with a name.
  std::string keyword() const;
  // Original text, first token through ';' (or the last token when unterminated).
  std::string_view text() const;
  // The program file's name, kept once with the tokens (empty without tokens).
  const std::string &file() const;
};

struct GlobalStatement {
  enum Kind { Options, Let, Other } kind = Options;   // Other: a global statement an area runs
  Statement stmt;
};

struct Step {
  std::string procedure;            // upper-case procedure name
  std::vector<Statement> statements; // [0] is the procedure statement
  std::string_view ended_by;        // "RUN", "QUIT", "STEP" (next step) or "EOF" (static text)
  int line = 0;                     // line of the procedure statement
  bool broken = false;              // a lexing fault cut it short: it is not run

  // The program file's name (the procedure statement's; empty without statements).
  const std::string &file() const;
};

using ProgramItem = std::variant<GlobalStatement, Step>;

struct Program {
  std::string file;
  std::vector<ProgramItem> items;   // in the order they take effect
  std::optional<LexError> error;    // a lexing fault (the items before it are kept)
};

// Reads a program an item at a time, in the order the items take effect: a global statement, or
// a step with its statements (the global statements inside it come first). Lexing stops at the
// first fault; error() holds it once the reading has reached it, and the step it cut short is
// broken. Only the items not yet handed out are held.
class ProgramReader {
public:
  // Reads SOURCE (kept as the program's one copy of its text).
  ProgramReader(std::string source, const std::string &file, const std::set<std::string> &procedures);
  // Reads FILE; a file that cannot be read gives error() (line 0) and no items.
  static ProgramReader open(const std::string &file, const std::set<std::string> &procedures);
  ProgramReader(ProgramReader &&) noexcept;
  ~ProgramReader();

  // The next item; false at the end of the program. After a std::bad_alloc the reader is where
  // it was before the call.
  bool next(ProgramItem &item);
  const std::optional<LexError> &error() const;
  const std::string &file() const { return file_; }

private:
  ProgramReader(const std::string &file);
  bool read_statement(Statement &s);
  void fill();
  void fill_items(const Statement *first);

  std::string file_;
  std::shared_ptr<SourceText> source_;
  std::set<std::string> procedures_;
  std::unique_ptr<TokenScanner> scanner_;
  std::optional<LexError> unreadable_;
  std::vector<ProgramItem> ready_;        // items read and not yet handed out (front first)
  size_t next_ready_ = 0;
  std::optional<Statement> ahead_;        // a procedure statement that begins the next step
  bool eof_ = false;
};

// Splits SOURCE into global statements and steps. PROCEDURES holds the upper-case names of the
// known procedures: a statement inside a step begins a new step when its first word is one.
Program parse_program(std::string_view source, const std::string &file,
                      const std::set<std::string> &procedures);

// Reads FILE and splits it; a file that cannot be read gives error (line 0) and no items.
Program read_program(const std::string &file, const std::set<std::string> &procedures);

} // namespace stathost
