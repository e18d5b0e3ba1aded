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

const std::string &FileName::str() const {
  static const std::string empty;
  return name_ ? *name_ : empty;
}

std::ostream &operator<<(std::ostream &o, const FileName &f) { return o << f.str(); }

namespace {

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void SourceText::index_lines() {
  line_starts.clear();
  line_starts.push_back(0);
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
    number = std::strtod(text.c_str(), nullptr);
    break;
  case TokKind::Missing:
    text = s;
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
      if (in[i] == quote) ++i;
    }
    break;
  }
  case TokKind::End:
    break;
  }
}

std::string_view TokenList::text(size_t more) const {
  if (empty()) return {};
  const TokenRec &a = rec(0), &b = rec(count_ - 1 + more);
  return std::string_view(store_->source.text).substr(a.offset, b.offset + b.length() - a.offset);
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
  Lexer(std::string_view src, const std::string &file, const std::function<void(const TokenRec &)> &sink)
      : s_(src), file_(file), sink_(sink) {}

  LexResult run() {
    LexResult r;
    if (s_.size() > max_source_bytes) {
      r.error = LexError{file_, 1, 1, "The program is too long to be read."};
      finish(r);
      return r;
    }
    bool stmt_start = true;   // where a statement may begin (for `* ...;` comments)
    bool space = true;
    while (true) {
      // blanks and comments
      while (pos_ < s_.size()) {
        char c = s_[pos_];
        if (c == '\n') { advance(); space = true; continue; }
        if (std::isspace(static_cast<unsigned char>(c))) { advance(); space = true; continue; }
        if (c == '/' && peek(1) == '*') {
          int l = line_, col = col_;
          advance(); advance();
          while (pos_ < s_.size() && !(s_[pos_] == '*' && peek(1) == '/')) advance();
          if (pos_ >= s_.size()) {
            r.error = LexError{file_, l, col, "The comment that starts here is not terminated."};
            finish(r);
            return r;
          }
          advance(); advance();
          space = true;
          continue;
        }
        if (c == '*' && stmt_start) {
          int l = line_, col = col_;
          while (pos_ < s_.size() && s_[pos_] != ';') advance();   // quotes do not count
          if (pos_ >= s_.size()) {
            r.error = LexError{file_, l, col,
                               "The comment statement that starts here is not ended by ';'."};
            finish(r);
            return r;
          }
          advance();
          space = true;
          continue;
        }
        break;
      }
      if (pos_ >= s_.size()) break;
      TokenRec t;
      const auto line = static_cast<uint32_t>(line_);
      t.offset = static_cast<uint32_t>(pos_);
      int col = col_;
      space_ = space;
      space = false;
      TokKind k = TokKind::End;
      if (!token(k, line, col, r)) {
        finish(r);
        return r;
      }
      if (pos_ - t.offset > TokenRec::max_length) {
        r.error = LexError{file_, static_cast<int>(line), col, "The token that starts here is too long to be read."};
        finish(r);
        return r;
      }
      t.set(k, space_, pos_ - t.offset);
      stmt_start = k == TokKind::Punct && s_[t.offset] == ';';
      prev_ = k;
      sink_(t);
    }
    finish(r);
    return r;
  }

private:
  char peek(size_t k) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  void advance() {
    if (s_[pos_] == '\n') { ++line_; col_ = 1; } else { ++col_; }
    ++pos_;
  }
  void finish(LexResult &) {
    TokenRec e;
    e.offset = static_cast<uint32_t>(std::min(pos_, max_source_bytes));
    e.set(TokKind::End, false, 0);
    sink_(e);
  }

  // Reads the token at pos_ (begun at LINE, COLUMN): its kind in K.
  bool token(TokKind &k, uint32_t line, int column, LexResult &r) {
    char c = s_[pos_];
    if (name_start(c)) {
      while (pos_ < s_.size() && name_char(s_[pos_])) advance();
      k = TokKind::Name;
      return true;
    }
    if (c == '\'' || c == '"') return quoted(k, line, column, r, c);
    if (digit(c) || (c == '.' && digit(peek(1)) && !prev_adjacent_name())) {
      number();
      k = TokKind::Number;
      return true;
    }
    if (c == '.') {
      advance();
      if (prev_adjacent_name()) {
        k = TokKind::Punct;
        return true;
      }
      // missing-value literal: '.', '.A'..'.Z', '._' (the letter not followed by a name char)
      char n = peek(0);
      if ((std::isalpha(static_cast<unsigned char>(n)) || n == '_') && !name_char(peek(1))) advance();
      k = TokKind::Missing;
      return true;
    }
    static const char *pairs[] = {"**", "<=", ">=", "^=", "~=", "!=", "<>", "||", "--"};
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
    r.error = LexError{file_, static_cast<int>(line), column,
                       std::isprint(static_cast<unsigned char>(c))
                           ? std::string("The character '") + c + "' is not valid in a program."
                           : std::string("The character ") + hex + " is not valid in a program."};
    return false;
  }

  bool prev_adjacent_name() const {
    return !space_ && (prev_ == TokKind::Name || prev_ == TokKind::NameLiteral);
  }

  bool quoted(TokKind &k, uint32_t line, int column, LexResult &r, char q) {
    advance();
    while (true) {
      if (pos_ >= s_.size()) {
        r.error = LexError{file_, static_cast<int>(line), column,
                           "The quoted string that starts here is not terminated."};
        return false;
      }
      char c = s_[pos_];
      if (c == q) {
        if (peek(1) == q) { advance(); advance(); continue; }
        advance();
        break;
      }
      advance();
    }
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
    if ((peek(0) == 'e' || peek(0) == 'E') &&
        (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
      advance();
      if (peek(0) == '+' || peek(0) == '-') advance();
      while (pos_ < s_.size() && digit(s_[pos_])) advance();
    }
  }

  std::string_view s_;
  const std::string &file_;
  const std::function<void(const TokenRec &)> &sink_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
  bool space_ = true;   // blanks or comments before the token being read
  TokKind prev_ = TokKind::End;
};

} // namespace

LexResult lex(std::string_view source, const std::string &file) {
  auto store = std::make_shared<TokenList::Store>();
  store->source.text = std::string(source.substr(0, std::min(source.size(), max_source_bytes + 1)));
  store->source.file = file;
  store->source.index_lines();
  LexResult r = lex(store->source.text, file, [&](const TokenRec &t) { store->recs.push_back(t); });
  auto n = static_cast<uint32_t>(store->recs.size());
  r.tokens = TokenList(std::move(store), 0, n);
  return r;
}

LexResult lex(std::string_view source, const std::string &file,
              const std::function<void(const TokenRec &)> &sink) {
  return Lexer(source, file, sink).run();
}

} // namespace stathost
