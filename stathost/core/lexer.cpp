// The program lexer.
#include "stathost/core/lexer.h"

#include <cctype>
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
  Lexer(std::string_view src, const std::string &file, const std::function<void(Token &&)> &sink)
      : s_(src), file_(file), name_(std::make_shared<const std::string>(file)), sink_(sink) {}

  LexResult run() {
    LexResult r;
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
      Token t;
      t.file = name_;
      t.line = line_;
      t.column = col_;
      t.offset = pos_;
      t.space_before = space;
      space = false;
      if (!token(t, r)) {
        finish(r);
        return r;
      }
      t.length = static_cast<uint32_t>(pos_ - t.offset);
      stmt_start = t.is_punct(";");
      prev_ = t.kind;
      sink_(std::move(t));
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
  void finish(LexResult &r) {
    Token e;
    e.kind = TokKind::End;
    e.file = name_;
    e.line = line_;
    e.column = col_;
    e.offset = pos_;
    sink_(std::move(e));
  }

  bool token(Token &t, LexResult &r) {
    char c = s_[pos_];
    if (name_start(c)) {
      while (pos_ < s_.size() && name_char(s_[pos_])) advance();
      t.kind = TokKind::Name;
      t.text = std::string(s_.substr(t.offset, pos_ - t.offset));
      return true;
    }
    if (c == '\'' || c == '"') return quoted(t, r, c);
    if (digit(c) || (c == '.' && digit(peek(1)) &&
                     !(prev_adjacent_name(t)))) {
      number(t);
      return true;
    }
    if (c == '.') {
      if (prev_adjacent_name(t)) {
        advance();
        t.kind = TokKind::Punct;
        t.text = ".";
        return true;
      }
      // missing-value literal: '.', '.A'..'.Z', '._' (the letter not followed by a name char)
      char n = peek(1);
      t.kind = TokKind::Missing;
      if ((std::isalpha(static_cast<unsigned char>(n)) || n == '_') && !name_char(peek(2))) {
        advance();
        advance();
        t.missing = static_cast<char>(std::toupper(static_cast<unsigned char>(n)));
      } else {
        advance();
        t.missing = '.';
      }
      t.text = std::string(s_.substr(t.offset, pos_ - t.offset));
      t.number = missing_value(t.missing);
      return true;
    }
    static const char *pairs[] = {"**", "<=", ">=", "^=", "~=", "!=", "<>", "||", "--"};
    for (const char *p : pairs) {
      if (c == p[0] && peek(1) == p[1]) {
        advance();
        advance();
        t.kind = TokKind::Punct;
        t.text = p;
        return true;
      }
    }
    if (c != '\0' && std::strchr(";=(),/*+-<>^~!&|:$%@#[]{}", c)) {   // strchr finds the NUL too
      advance();
      t.kind = TokKind::Punct;
      t.text = std::string(1, c);
      return true;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    r.error = LexError{file_, t.line, t.column,
                       std::isprint(static_cast<unsigned char>(c))
                           ? std::string("The character '") + c + "' is not valid in a program."
                           : std::string("The character ") + hex + " is not valid in a program."};
    return false;
  }

  bool prev_adjacent_name(const Token &t) const {
    return !t.space_before && (prev_ == TokKind::Name || prev_ == TokKind::NameLiteral);
  }

  bool quoted(Token &t, LexResult &r, char q) {
    advance();
    std::string value;
    while (true) {
      if (pos_ >= s_.size()) {
        r.error = LexError{file_, t.line, t.column,
                           "The quoted string that starts here is not terminated."};
        return false;
      }
      char c = s_[pos_];
      if (c == q) {
        if (peek(1) == q) { value += q; advance(); advance(); continue; }
        advance();
        break;
      }
      value += c;
      advance();
    }
    t.quote = q;
    t.text = std::move(value);
    if ((peek(0) == 'n' || peek(0) == 'N') && !name_char(peek(1))) {
      advance();
      t.kind = TokKind::NameLiteral;
    } else {
      t.kind = TokKind::String;
    }
    return true;
  }

  void number(Token &t) {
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
    t.kind = TokKind::Number;
    t.text = std::string(s_.substr(t.offset, pos_ - t.offset));
    t.number = std::strtod(t.text.c_str(), nullptr);
  }

  std::string_view s_;
  const std::string &file_;
  FileName name_;
  const std::function<void(Token &&)> &sink_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
  TokKind prev_ = TokKind::End;
};

} // namespace

LexResult lex(std::string_view source, const std::string &file) {
  std::vector<Token> tokens;
  LexResult r = lex(source, file, [&](Token &&t) { tokens.push_back(std::move(t)); });
  r.tokens = std::move(tokens);
  return r;
}

LexResult lex(std::string_view source, const std::string &file, const std::function<void(Token &&)> &sink) {
  return Lexer(source, file, sink).run();
}

} // namespace stathost
