// The program reader: statements, global statements and steps.
#include "stathost/core/program.h"

#include "stathost/core/files.h"

namespace stathost {

std::string Statement::keyword() const {
  if (tokens.empty() || tokens[0].kind != TokKind::Name) return {};
  return tokens[0].upper();
}

Program parse_program(std::string_view source, const std::string &file,
                      const std::set<std::string> &procedures) {
  Program prog;
  prog.file = file;
  // A UTF-8 byte-order mark at the start is not part of the program (as in CSV files).
  if (source.size() >= 3 && source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  // Statements: tokens up to each ';', taken from the lexer as they are read (one copy each).
  std::vector<Statement> stmts;
  Statement cur;
  bool ended = false;
  LexResult lx = lex(source, file, [&](Token &&t) {
    if (ended || t.kind == TokKind::End) {
      ended = true;
      return;
    }
    if (t.is_punct(";")) {
      if (!cur.tokens.empty()) {
        cur.text = std::string(source.substr(cur.tokens[0].offset, t.offset + 1 - cur.tokens[0].offset));
        cur.tokens.shrink_to_fit();
        stmts.push_back(std::move(cur));
      }
      cur = Statement{};
      return;
    }
    if (cur.tokens.empty()) {
      cur.file = t.file;
      cur.line = t.line;
      cur.column = t.column;
    }
    cur.tokens.push_back(std::move(t));
  });
  prog.error = lx.error;
  if (!cur.tokens.empty()) {
    const Token &last = cur.tokens.back();
    cur.text = std::string(source.substr(cur.tokens[0].offset,
                                         last.offset + last.length - cur.tokens[0].offset));
    cur.terminated = false;
    stmts.push_back(std::move(cur));
  }

  std::optional<Step> step;
  std::vector<GlobalStatement> pending;   // global statements met inside the current step
  auto close = [&](const char *how) {
    if (!step) return;
    step->ended_by = how;
    for (auto &g : pending) prog.items.emplace_back(std::move(g));
    pending.clear();
    prog.items.emplace_back(std::move(*step));
    step.reset();
  };

  for (auto &s : stmts) {
    std::string kw = s.keyword();
    if (kw == "OPTIONS" || kw == "LET" || kw == "LIBNAME") {
      GlobalStatement g{kw == "LET"       ? GlobalStatement::Let
                        : kw == "OPTIONS" ? GlobalStatement::Options
                                          : GlobalStatement::Other,
                        std::move(s)};
      if (step) pending.push_back(std::move(g));
      else prog.items.emplace_back(std::move(g));
      continue;
    }
    if (kw == "RUN" || kw == "QUIT") {
      close(kw == "RUN" ? "RUN" : "QUIT");
      continue;
    }
    if (step && !procedures.count(kw)) {
      step->statements.push_back(std::move(s));
      continue;
    }
    close("STEP");
    step.emplace();
    step->procedure = kw;
    step->file = s.file;
    step->line = s.line;
    step->statements.push_back(std::move(s));
  }
  if (step && (prog.error || !step->statements.back().terminated)) step->broken = true;
  close("EOF");
  return prog;
}

Program read_program(const std::string &file, const std::set<std::string> &procedures) {
  // Only a regular file is read (a FIFO would block), into one string.
  std::string text;
  if (!read_regular_file(file, text).empty()) {
    Program p;
    p.file = file;
    p.error = LexError{file, 0, 0, "The program file cannot be read."};
    return p;
  }
  return parse_program(text, file, procedures);
}

} // namespace stathost
