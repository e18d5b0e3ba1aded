// The program reader: statements, global statements and steps.
#include "stathost/core/program.h"

#include <new>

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

// Every item of a reader, at once.
Program read_all(ProgramReader &&r) {
  Program prog;
  prog.file = r.file();
  ProgramItem item;
  while (r.next(item)) prog.items.push_back(std::move(item));
  prog.error = r.error();
  return prog;
}

} // namespace

namespace {

enum class Role { Global, End, Statement };

// What a statement does to the step being read: a global statement, RUN or QUIT, or another.
Role role(const std::string &kw) {
  if (kw == "OPTIONS" || kw == "LET" || kw == "LIBNAME") return Role::Global;
  if (kw == "RUN" || kw == "QUIT") return Role::End;
  return Role::Statement;
}

GlobalStatement global(Statement &&s) {
  std::string kw = s.keyword();
  return GlobalStatement{kw == "LET"       ? GlobalStatement::Let
                         : kw == "OPTIONS" ? GlobalStatement::Options
                                           : GlobalStatement::Other,
                         std::move(s)};
}

} // namespace

ProgramReader::ProgramReader(const std::string &file) : file_(file) {}

ProgramReader::ProgramReader(std::string source, const std::string &file,
                             const std::set<std::string> &procedures)
    : file_(file), source_(std::make_shared<SourceText>()), procedures_(procedures) {
  std::string &text = source_->text;
  text = std::move(source);
  source_->file = file;
  // A UTF-8 byte-order mark at the start is not part of the program (as in CSV files).
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  source_->index_lines();
  scanner_ = std::make_unique<TokenScanner>(text, file);
}

ProgramReader ProgramReader::open(const std::string &file, const std::set<std::string> &procedures) {
  // Only a regular file is read (a FIFO would block), into one string.
  std::string text;
  if (!read_regular_file(file, text).empty()) {
    ProgramReader r(file);
    r.unreadable_ = LexError{file, 0, 0, "The program file cannot be read."};
    r.eof_ = true;
    return r;
  }
  return ProgramReader(std::move(text), file, procedures);
}

ProgramReader::ProgramReader(ProgramReader &&) noexcept = default;
ProgramReader::~ProgramReader() = default;

const std::optional<LexError> &ProgramReader::error() const {
  return scanner_ ? scanner_->error() : unreadable_;
}

// The next statement (empty ones skipped) with its own token records, its ';' kept after them
// for its text; false at the end of the tokens. The tokens are counted first and then read
// again, so that the records take no spare room.
bool ProgramReader::read_statement(Statement &s) {
  const std::string &text = source_->text;
  while (true) {
    const TokenScanner::Mark mark = scanner_->mark();
    size_t n = 0;
    bool semi = false;
    for (TokenRec t = scanner_->next(); t.kind() != TokKind::End; t = scanner_->next()) {
      ++n;
      if (t.kind() == TokKind::Punct && text[t.offset] == ';') {
        semi = true;
        break;
      }
    }
    if (n == 0) return false;
    if (semi && n == 1) continue;   // an empty statement
    scanner_->reset(mark);
    auto store = std::make_shared<TokenList::Store>();
    store->source = source_;
    store->recs.reserve(n);
    for (size_t i = 0; i < n; ++i) store->recs.push_back(scanner_->next());
    s.tokens = TokenList(std::move(store), 0, static_cast<uint32_t>(semi ? n - 1 : n));
    source_->position(s.tokens.rec(0).offset, s.line, s.column);
    s.terminated = semi;
    return true;
  }
}

// Reads on until an item is ready or the program has ended (fill_items). A want of memory
// leaves the reader where it was, so that the same items are read again when memory is had.
void ProgramReader::fill() {
  const TokenScanner::Mark mark = scanner_->mark();
  std::optional<Statement> first;
  first.swap(ahead_);
  try {
    fill_items(first ? &*first : nullptr);
  } catch (const std::bad_alloc &) {
    scanner_->reset(mark);
    ahead_.swap(first);
    ready_.clear();
    eof_ = false;
    throw;
  }
}

// A global statement outside a step, or a step, which ends at RUN, QUIT, the next procedure
// statement (kept for the next call) or the end of the text. FIRST, when given, is the procedure
// statement that began this step, read by the last call.
void ProgramReader::fill_items(const Statement *first) {
  std::optional<Step> step;
  std::vector<GlobalStatement> pending;   // global statements met inside the step
  auto close = [&](const char *how) {
    step->ended_by = how;
    for (auto &g : pending) ready_.emplace_back(std::move(g));
    step->statements.shrink_to_fit();
    ready_.emplace_back(std::move(*step));
  };
  auto begin = [&](Statement &&s) {
    step.emplace();
    step->procedure = s.keyword();
    step->line = s.line;
    step->statements.push_back(std::move(s));
  };
  if (first) begin(Statement(*first));
  Statement s;
  while (read_statement(s)) {
    std::string kw = s.keyword();
    switch (role(kw)) {
    case Role::Global:
      if (!step) {
        ready_.emplace_back(global(std::move(s)));
        return;
      }
      pending.push_back(global(std::move(s)));
      break;
    case Role::End:
      if (step) return close(kw == "RUN" ? "RUN" : "QUIT");
      break;
    case Role::Statement:
      if (!step) begin(std::move(s));
      else if (!procedures_.count(kw)) step->statements.push_back(std::move(s));
      else {
        ahead_ = std::move(s);
        return close("STEP");
      }
      break;
    }
    s = Statement();
  }
  eof_ = true;
  if (!step) return;
  if (error() || !step->statements.back().terminated) step->broken = true;
  close("EOF");
}

bool ProgramReader::next(ProgramItem &item) {
  if (next_ready_ == ready_.size()) {
    ready_.clear();
    next_ready_ = 0;
    while (ready_.empty() && !eof_) fill();
    if (ready_.empty()) return false;
  }
  item = std::move(ready_[next_ready_++]);
  return true;
}

Program parse_program(std::string_view source, const std::string &file,
                      const std::set<std::string> &procedures) {
  return read_all(ProgramReader(std::string(source), file, procedures));
}

Program read_program(const std::string &file, const std::set<std::string> &procedures) {
  return read_all(ProgramReader::open(file, procedures));
}

} // namespace stathost
