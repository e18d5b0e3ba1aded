// The program reader's lexer: program text to tokens.
//
// Tokens:
//   Name         letters, digits and _ , not starting with a digit (text as written; upper()
//                gives it in upper case)
//   NameLiteral  'a b'n or "a b"N: text is the name between the quotes (doubled quotes undone)
//   String       '...' or "..." (a quote is doubled inside): text is the value without quotes
//   Number       123, 1.5, .5, 1e-8, 2.E3: text as written, `number` the value
//   Missing      . alone, .A to .Z (either case) and ._ : text as written, `missing` the code
//                character ('.', 'A'..'Z', '_'), `number` the host's missing value for it
//   Punct        ; = ( ) , / * + - < > ^ ~ ! & | : $ % @ # [ ] { } and the pairs
//                ** <= >= ^= ~= != <> || -- ; text is the operator
//   End          end of input (one, last)
//
// A '.' right after a name or a name literal, with no blank between, is Punct "." (lib.member);
// a missing-value literal stands on its own. Comments are dropped: /* ... */ anywhere, and
// `* ...;` where a statement begins (at the start, or after a ';'); it ends at the first ';'
// (quotes inside it do not count). Every token carries the
// file, 1-based line and column of its first character, and whether blanks or comments came
// before it (`space_before`), so that a parser can tell `a.b` from `a . b`.
//
// Faults: an unterminated comment or string stops the reading with an error naming the file and
// the line where it began; the tokens before it are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stathost {

enum class TokKind { Name, NameLiteral, String, Number, Missing, Punct, End };

const char *tokkind_name(TokKind k);

// The name of the file tokens were read from: one copy, shared by every token of the file.
class FileName {
public:
  FileName() = default;
  explicit FileName(std::shared_ptr<const std::string> name) : name_(std::move(name)) {}
  const std::string &str() const;
  operator const std::string &() const { return str(); }
  const char *c_str() const { return str().c_str(); }
  bool operator==(std::string_view s) const { return str() == s; }
  friend std::ostream &operator<<(std::ostream &o, const FileName &f);

private:
  std::shared_ptr<const std::string> name_;
};

// A token: about 80 bytes whatever its text, so that a program's tokens take a small multiple of
// its text.
struct Token {
  TokKind kind = TokKind::End;
  char missing = 0;      // Missing: the code character
  char quote = 0;        // String and NameLiteral: the quote character
  bool space_before = false;
  int line = 0;
  int column = 0;
  uint32_t length = 0;   // bytes of the token in the source, quotes included
  size_t offset = 0;     // byte offset in the source
  double number = 0.0;   // Number and Missing
  std::string text;      // see above
  FileName file;

  // Name: the text in upper case; other kinds: empty.
  std::string upper() const;
  bool is(TokKind k) const { return kind == k; }
  bool is_punct(std::string_view p) const { return kind == TokKind::Punct && text == p; }
  // Name whose upper-case text is KW (KW given in upper case).
  bool is_keyword(std::string_view kw) const;
};

struct LexError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;   // e.g. "The comment that starts here is not terminated."
};

struct LexResult {
  std::vector<Token> tokens;     // ends with an End token
  std::optional<LexError> error;
};

// Tokenises SOURCE, read from FILE (used in the tokens and errors).
LexResult lex(std::string_view source, const std::string &file);
// The same, handing each token (the End token last) to SINK as it is read; the result holds no
// tokens. A reader that keeps tokens elsewhere needs no second copy of them.
LexResult lex(std::string_view source, const std::string &file,
              const std::function<void(Token &&)> &sink);

// The host's numeric missing value for code C ('.' gives 0xFFFFD10000000000, 'A' the value whose
// byte 5 is ~'A', ...).
double missing_value(char code);

} // namespace stathost
