// The program lexer.
#include "stathost/core/lexer.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include "host/zmissval.h"
#include "stathost/core/text.h"

namespace stathost {

// Turns program text into compact token records, and rebuilds full tokens from such records on
// demand. One Lexer class walks the text a byte at a time, and both lex() forms and TokenScanner
// drive it through next(). A record holds just offset, length, kind and spacing, so a Token later
// cuts its text out of the same source and takes its line and column from the line index. A fault
// is kept in error_ and ends the stream with an End record, so readers need one loop condition and
// then look at the error.
const char *tokkind_name(TokKind k) {
  switch (k) {
  case TokKind::Name: return "name";
  case TokKind::NameLiteral: return "name literal";
  case TokKind::String: return "string";
  case TokKind::Number: return "number";
  case TokKind::Missing: return "missing value";
  case TokKind::Punct: return "punctuation";
  case TokKind::End: return "end";
  }
  return "?";
}

double missing_value(char code) { return zmissval(code); }

// A default-made FileName has no string to refer to, so a static empty one stands in and the
// reference is valid either way.
const std::string &FileName::str() const {
  static const std::string empty;
  return name_ ? *name_ : empty;
}

std::ostream &operator<<(std::ostream &o, const FileName &f) { return o << f.str(); }

namespace {

// The cast matters: isalpha and isalnum are undefined for negative values, which bytes above 127
// can be where char is signed.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void SourceText::index_lines() {
  line_starts.clear();
  line_starts.push_back(0);
  // Line starts that do not fit in 32 bits are left out. "ab\ncd" gives 0 and 3; a final newline
  // adds a start equal to the text's size, so End gets a line of its own.
  for (size_t i = text.find('\n'); i != std::string::npos && i + 1 <= max_source_bytes; i = text.find('\n', i + 1))
    line_starts.push_back(static_cast<uint32_t>(i + 1));
  line_starts.shrink_to_fit();
}

void SourceText::position(size_t offset, int &line, int &column) const {
  size_t start = 0, n = 0;
  if (!line_starts.empty()) {
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    n = static_cast<size_t>(it - line_starts.begin()) - 1;
    start = line_starts[n];
  } else {   // not indexed: counted
    for (size_t i = 0; i < offset && i < text.size(); ++i)
      if (text[i] == '\n') ++n, start = i + 1;
  }
  line = static_cast<int>(std::min<size_t>(n + 1, INT_MAX));
  column = static_cast<int>(std::min<size_t>(offset - start + 1, INT_MAX));
}

// R must have been read from SRC: its offset and length are applied to that text unchecked, except
// that substr throws when the offset lies past the end.
Token::Token(const SourceText &src, const TokenRec &r, FileName f)
    : kind(r.kind()), space_before(r.space_before()), length(r.length()), offset(r.offset),
      file(std::move(f)) {
  src.position(r.offset, line, column);
  std::string_view s = std::string_view(src.text).substr(r.offset, length);
  switch (kind) {
  case TokKind::Name: case TokKind::Punct:
    text = s;
    break;
  case TokKind::Number:
    text = s;
    // strtod needs a terminated string, so it reads the copy in text and not the view, which runs
    // on into the source.
    number = std::strtod(text.c_str(), nullptr);
    break;
  case TokKind::Missing:
    text = s;
    // ".a" gives 'A', "._" gives '_' and a lone "." gives '.'.
    missing = s.size() > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[1]))) : '.';
    number = missing_value(missing);
    break;
  case TokKind::String: case TokKind::NameLiteral: {
    // The value between the quotes (and before a name literal's n), doubled quotes undone.
    quote = s[0];
    std::string_view in = s.substr(1, s.size() - (kind == TokKind::NameLiteral ? 3 : 2));
    text.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      text += in[i];
      // quoted() ends a token at the first undoubled quote, so a quote met here has its twin next,
      // which is skipped: 'it''s' becomes it's. The other quote character is copied as it is.
      if (in[i] == quote) ++i;
    }
    break;
  }
  case TokKind::End:
    break;
  }
}

// The view spans everything between the two records, blanks and comments included, and lasts only
// as long as the source. The store must hold MORE records after this list's last; this is not
// checked.
std::string_view TokenList::text(size_t more) const {
  if (empty()) return {};
  const TokenRec &a = rec(0), &b = rec(count_ - 1 + more);
  return std::string_view(store_->source->text).substr(a.offset, b.offset + b.length() - a.offset);
}

std::string Token::upper() const {
  if (kind != TokKind::Name) return {};
  return stathost::upper(text);
}

bool Token::is_keyword(std::string_view kw) const {
  if (kind != TokKind::Name || text.size() != kw.size()) return false;
  for (size_t i = 0; i < kw.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(kw[i])) return false;
  return true;
}

namespace {

class Lexer {
public:
  Lexer(std::string_view src, std::string file) : s_(src), file_(std::move(file)) {}

  // The next token record; End (again at each call) at the end of the text or after a fault,
  // which error_ then holds.
  TokenRec next() {
    if (done_) return end_rec();
    if (s_.size() > max_source_bytes) return fail(1, 1, "The program is too long to be read.");
    // blanks and comments
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') { advance(); space_ = true; continue; }
      if (std::isspace(static_cast<unsigned char>(c))) { advance(); space_ = true; continue; }
      if (c == '/' && peek(1) == '*') {
        int l = line_, col = col_;
        advance(); advance();
        while (pos_ < s_.size() && !(s_[pos_] == '*' && peek(1) == '/')) advance();
        if (pos_ >= s_.size()) return fail(l, col, "The comment that starts here is not terminated.");
        advance(); advance();
        space_ = true;
        continue;
      }
      // The flag stays set after a comment is dropped, so several such comments in a row all go,
      // while the * in "x = a * b;" remains an operator.
      if (c == '*' && stmt_start_) {
        int l = line_, col = col_;
        while (pos_ < s_.size() && s_[pos_] != ';') advance();   // quotes do not count
        if (pos_ >= s_.size())
          return fail(l, col, "The comment statement that starts here is not ended by ';'.");
        advance();
        space_ = true;
        continue;
      }
      break;
    }
    if (pos_ >= s_.size()) {
      done_ = true;
      return end_rec();
    }
    TokenRec t;
    const int line = line_, col = col_;
    t.offset = static_cast<uint32_t>(pos_);
    const bool space = space_;
    // Cleared before the token is read, so that only blanks or comments after this token count for
    // the next one.
    space_ = false;
    TokKind k = TokKind::End;
    // On false, token() has already gone through fail(), so the error and done_ are set.
    if (!token(k, line, col, space)) return end_rec();
    // TokenRec::set would cut the length down to its 28 bits without notice, and the token's text
    // would lose its end.
    if (pos_ - t.offset > TokenRec::max_length)
      return fail(line, col, "The token that starts here is too long to be read.");
    t.set(k, space, pos_ - t.offset);
    // The kind is tested too, although a quoted ';' begins with its quote: only a bare semicolon
    // opens a new statement.
    stmt_start_ = k == TokKind::Punct && s_[t.offset] == ';';
    prev_ = k;
    return t;
  }

  TokenScanner::Mark mark() const { return {pos_, line_, col_, space_, stmt_start_, prev_}; }
  // Clearing done_ and the error lets reading go on from the mark; a fault beyond it is met and
  // reported again.
  void reset(const TokenScanner::Mark &m) {
    pos_ = m.pos, line_ = m.line, col_ = m.column;
    space_ = m.space, stmt_start_ = m.stmt_start, prev_ = m.prev;
    done_ = false;
    error_.reset();
  }

  std::optional<LexError> error_;

private:
  // Gives NUL past the end, so lookahead needs no bounds test. A NUL byte in the text looks the
  // same, hence the loops compare pos_ with the size as well.
  char peek(size_t k) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  void advance() {
    if (s_[pos_] == '\n') { ++line_; col_ = 1; } else { ++col_; }
    ++pos_;
  }
  TokenRec end_rec() const {
    TokenRec e;
    e.offset = static_cast<uint32_t>(std::min(pos_, max_source_bytes));
    e.set(TokKind::End, false, 0);
    return e;
  }
  // LINE and COLUMN say where the faulty item began; the End record returned carries the offset
  // where reading stopped.
  TokenRec fail(int line, int column, std::string message) {
    error_ = LexError{file_, line, column, std::move(message)};
    done_ = true;
    return end_rec();
  }

  // Reads the token at pos_ (begun at LINE, COLUMN, after blanks when SPACE): its kind in K.
  bool token(TokKind &k, int line, int column, bool space) {
    char c = s_[pos_];
    if (name_start(c)) {
      while (pos_ < s_.size() && name_char(s_[pos_])) advance();
      k = TokKind::Name;
      return true;
    }
    if (c == '\'' || c == '"') return quoted(k, line, column, c);
    // ".5" is one number, but "a.5" is read as the name a, the punctuation "." and the number 5.
    if (digit(c) || (c == '.' && digit(peek(1)) && !prev_adjacent_name(space))) {
      number();
      k = TokKind::Number;
      return true;
    }
    if (c == '.') {
      advance();
      if (prev_adjacent_name(space)) {
        k = TokKind::Punct;
        return true;
      }
      // missing-value literal: '.', '.A'..'.Z', '._' (the letter not followed by a name char)
      char n = peek(0);
      // ".A" is one token; ".AB" is a lone "." followed by the name AB.
      if ((std::isalpha(static_cast<unsigned char>(n)) || n == '_') && !name_char(peek(1))) advance();
      k = TokKind::Missing;
      return true;
    }
    static const char *pairs[] = {"**", "<=", ">=", "^=", "~=", "!=", "<>", "||", "--"};
    // Pairs are tried before single characters, or "<=" would come out as two tokens. "***" gives
    // "**" and then "*".
    for (const char *p : pairs) {
      if (c == p[0] && peek(1) == p[1]) {
        advance();
        advance();
        k = TokKind::Punct;
        return true;
      }
    }
    if (c != '\0' && std::strchr(";=(),/*+-<>^~!&|:$%@#[]{}", c)) {   // strchr finds the NUL too
      advance();
      k = TokKind::Punct;
      return true;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    fail(line, column,
         std::isprint(static_cast<unsigned char>(c))
             ? std::string("The character '") + c + "' is not valid in a program."
             : std::string("The character ") + hex + " is not valid in a program.");
    return false;
  }

  bool prev_adjacent_name(bool space) const {
    return !space && (prev_ == TokKind::Name || prev_ == TokKind::NameLiteral);
  }

  bool quoted(TokKind &k, int line, int column, char q) {
    advance();
    while (true) {
      if (pos_ >= s_.size()) {
        fail(line, column, "The quoted string that starts here is not terminated.");
        return false;
      }
      char c = s_[pos_];
      if (c == q) {
        // A doubled quote stays inside the token: '''' is a string holding one quote, while ''
        // closes at once and is empty.
        if (peek(1) == q) { advance(); advance(); continue; }
        advance();
        break;
      }
      advance();
    }
    // The n counts only when no name character follows: 'a'n is a name literal, but 'a'nb is a
    // string and then the name nb.
    if ((peek(0) == 'n' || peek(0) == 'N') && !name_char(peek(1))) {
      advance();
      k = TokKind::NameLiteral;
    } else {
      k = TokKind::String;
    }
    return true;
  }

  void number() {
    while (pos_ < s_.size() && digit(s_[pos_])) advance();
    if (peek(0) == '.') {
      advance();
      while (pos_ < s_.size() && digit(s_[pos_])) advance();
    }
    // The exponent is taken only if a digit follows, after an optional sign. "1e-8" is one number,
    // while "1e" is the number 1 and the name e.
    if ((peek(0) == 'e' || peek(0) == 'E') &&
        (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
      advance();
      if (peek(0) == '+' || peek(0) == '-') advance();
      while (pos_ < s_.size() && digit(s_[pos_])) advance();
    }
  }

  std::string_view s_;
  std::string file_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
  bool space_ = true;        // blanks or comments before the token to be read
  bool stmt_start_ = true;   // where a statement may begin (for `* ...;` comments)
  bool done_ = false;
  TokKind prev_ = TokKind::End;
};

} // namespace

struct TokenScanner::Impl : Lexer {
  using Lexer::Lexer;
};

TokenScanner::TokenScanner(std::string_view source, const std::string &file)
    : impl_(std::make_unique<Impl>(source, file)) {}
TokenScanner::~TokenScanner() = default;
// A moved-from scanner has no Impl left, so it may only be destroyed or assigned to.
TokenScanner::TokenScanner(TokenScanner &&) noexcept = default;
TokenScanner &TokenScanner::operator=(TokenScanner &&) noexcept = default;
TokenRec TokenScanner::next() { return impl_->next(); }
const std::optional<LexError> &TokenScanner::error() const { return impl_->error_; }
TokenScanner::Mark TokenScanner::mark() const { return impl_->mark(); }
void TokenScanner::reset(const Mark &m) { impl_->reset(m); }

LexResult lex(std::string_view source, const std::string &file) {
  auto text = std::make_shared<SourceText>();
  // One byte beyond the limit is kept on purpose: it makes the Lexer see an overlong text and
  // report it, where an exact cut would pass for a complete program.
  text->text = std::string(source.substr(0, std::min(source.size(), max_source_bytes + 1)));
  text->file = file;
  text->index_lines();
  auto store = std::make_shared<TokenList::Store>();
  store->source = text;
  // Reads the stored copy and not SOURCE, so the offsets and the text the tokens are cut from
  // belong together.
  LexResult r = lex(text->text, file, [&](const TokenRec &t) { store->recs.push_back(t); });
  // Counted before the store is moved into the list, after which the pointer is null.
  auto n = static_cast<uint32_t>(store->recs.size());
  r.tokens = TokenList(std::move(store), 0, n);
  return r;
}

LexResult lex(std::string_view source, const std::string &file,
              const std::function<void(const TokenRec &)> &sink) {
  Lexer lx(source, file);
  TokenRec t;
  // The sink runs before the test, so End reaches it too, even for an empty text.
  do {
    t = lx.next();
    sink(t);
  } while (t.kind() != TokKind::End);
  LexResult r;
  r.error = std::move(lx.error_);
  return r;
}

} // namespace stathost
