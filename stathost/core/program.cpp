// The program reader: statements, global statements and steps.
#include "stathost/core/program.h"

#include "stathost/core/files.h"

namespace stathost {

std::string Statement::keyword() const {
  if (tokens.empty() || tokens.rec(0).kind() != TokKind::Name) return {};
  return tokens[0].upper();
}

std::string_view Statement::text() const { return tokens.text(terminated ? 1 : 0); }

namespace {
const std::string kNoFile;
}

const std::string &Statement::file() const {
  const SourceText *src = tokens.source();
  return src ? src->file : kNoFile;
}

const std::string &Step::file() const { return statements.empty() ? kNoFile : statements[0].file(); }

namespace {

// Splits SOURCE, which becomes the program's one copy of its text.
Program parse_owned(std::string &&source, const std::string &file,
                    const std::set<std::string> &procedures) {
  Program prog;
  prog.file = file;
  // The program's text and token records, kept once and shared by its statements.
  auto store = std::make_shared<TokenList::Store>();
  std::string &text = store->source.text;
  text = std::move(source);
  store->source.file = file;
  // A UTF-8 byte-order mark at the start is not part of the program (as in CSV files).
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  store->source.index_lines();
  auto is_semi = [&](const TokenRec &t) { return t.kind() == TokKind::Punct && text[t.offset] == ';'; };

  // Two readings: the first counts the records, so that the second stores them without the
  // spare room (and the copies) of a growing vector.
  size_t ntok = 0;
  lex(text, file, [&](const TokenRec &) { ++ntok; });
  store->recs.reserve(ntok);
  prog.error = lex(text, file, [&](const TokenRec &t) { store->recs.push_back(t); }).error;
  if (!store->recs.empty() && store->recs.back().kind() == TokKind::End) store->recs.pop_back();
  std::shared_ptr<const TokenList::Store> shared = store;

  std::optional<Step> step;
  std::vector<GlobalStatement> pending;   // global statements met inside the current step
  auto close = [&](const char *how) {
    if (!step) return;
    step->ended_by = how;
    for (auto &g : pending) prog.items.emplace_back(std::move(g));
    pending.clear();
    step->statements.shrink_to_fit();
    prog.items.emplace_back(std::move(*step));
    step.reset();
  };
  auto take = [&](Statement &&s) {
    std::string kw = s.keyword();
    if (kw == "OPTIONS" || kw == "LET" || kw == "LIBNAME") {
      GlobalStatement g{kw == "LET"       ? GlobalStatement::Let
                        : kw == "OPTIONS" ? GlobalStatement::Options
                                          : GlobalStatement::Other,
                        std::move(s)};
      if (step) pending.push_back(std::move(g));
      else prog.items.emplace_back(std::move(g));
      return;
    }
    if (kw == "RUN" || kw == "QUIT") {
      close(kw == "RUN" ? "RUN" : "QUIT");
      return;
    }
    if (step && !procedures.count(kw)) {
      step->statements.push_back(std::move(s));
      return;
    }
    close("STEP");
    step.emplace();
    step->procedure = kw;
    step->line = s.line;
    step->statements.push_back(std::move(s));
  };

  // Statements: the runs of tokens up to each ';'.
  auto statement = [&](size_t begin, size_t end, bool terminated) {
    Statement s;
    s.tokens = TokenList(shared, static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin));
    shared->source.position(shared->recs[begin].offset, s.line, s.column);
    s.terminated = terminated;
    take(std::move(s));
  };
  auto each_statement = [&](const auto &fn) {
    size_t first = 0;
    for (size_t i = 0; i < shared->recs.size(); ++i) {
      if (!is_semi(shared->recs[i])) continue;
      if (i > first) fn(first, i, true);
      first = i + 1;
    }
    if (first < shared->recs.size()) fn(first, shared->recs.size(), false);
  };
  // The items are counted first (a global statement or a step each), so that their vector is
  // allocated once at its size.
  size_t nitems = 0;
  bool in_step = false;
  each_statement([&](size_t begin, size_t, bool) {
    const TokenRec &r = shared->recs[begin];
    std::string kw = r.kind() == TokKind::Name ? Token(shared->source, r, FileName()).upper() : "";
    if (kw == "OPTIONS" || kw == "LET" || kw == "LIBNAME") ++nitems;
    else if (kw == "RUN" || kw == "QUIT") in_step = false;
    else if (!in_step || procedures.count(kw)) ++nitems, in_step = true;
  });
  prog.items.reserve(nitems);
  each_statement(statement);

  if (step && (prog.error || !step->statements.back().terminated)) step->broken = true;
  close("EOF");
  return prog;
}

} // namespace

Program parse_program(std::string_view source, const std::string &file,
                      const std::set<std::string> &procedures) {
  return parse_owned(std::string(source), file, procedures);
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
  return parse_owned(std::move(text), file, procedures);
}

} // namespace stathost
