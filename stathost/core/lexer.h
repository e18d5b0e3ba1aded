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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stathost {

enum class TokKind { Name, NameLiteral, String, Number, Missing, Punct, End };

const char *tokkind_name(TokKind k);

// A program's text and the name of its file: one copy, shared by every token read from it,
// with where its lines start (a token's line and column come from its offset).
struct SourceText {
  std::string text;
  std::string file;
  std::vector<uint32_t> line_starts;   // offset of each line's first byte (index_lines)

  void index_lines();
  // The 1-based line and column (in bytes) of byte OFFSET.
  void position(size_t offset, int &line, int &column) const;
};

// The name of the file tokens were read from: the shared source's, which it keeps alive.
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

// A token as it is kept: 8 bytes, whatever its text, which stays in the shared source. Kind,
// space_before and length are packed into one word (a token of up to 2^28 - 1 bytes); the line
// and column come from the source's line index.
struct TokenRec {
  uint32_t offset = 0;   // byte offset in the source
  uint32_t bits = 0;     // kind (3 bits), space_before (1), length in bytes, quotes included (28)

  static constexpr uint32_t max_length = (1u << 28) - 1;
  TokKind kind() const { return static_cast<TokKind>(bits & 7u); }
  bool space_before() const { return (bits >> 3) & 1u; }
  uint32_t length() const { return bits >> 4; }
  void set(TokKind k, bool space, size_t length) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, max_length));
    bits = static_cast<uint32_t>(k) | (space ? 8u : 0u) | (n << 4);
  }
};
static_assert(sizeof(TokenRec) == 8, "a token record takes 8 bytes");

// A token with its text and value read from the source: made on demand from a TokenRec, never
// kept in bulk.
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

  Token() = default;
  Token(const SourceText &src, const TokenRec &r, FileName file);

  // Name: the text in upper case; other kinds: empty.
  std::string upper() const;
  bool is(TokKind k) const { return kind == k; }
  bool is_punct(std::string_view p) const { return kind == TokKind::Punct && text == p; }
  // Name whose upper-case text is KW (KW given in upper case).
  bool is_keyword(std::string_view kw) const;
};

// A run of tokens of one source (a statement's, or a whole file's): the records and the source
// they point into are shared, so copying a list copies neither. Indexing gives a Token made from
// its record.
class TokenList {
public:
  // Token records into a source text, which several stores (a program's statements) share.
  struct Store {
    std::shared_ptr<const SourceText> source;
    std::vector<TokenRec> recs;
  };

  TokenList() = default;
  TokenList(std::shared_ptr<const Store> store, uint32_t begin, uint32_t count)
      : store_(std::move(store)), begin_(begin), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Token operator[](size_t i) const { return Token(*store_->source, store_->recs[begin_ + i], file()); }
  Token front() const { return (*this)[0]; }
  Token back() const { return (*this)[count_ - 1]; }
  const TokenRec &rec(size_t i) const { return store_->recs[begin_ + i]; }
  const SourceText *source() const { return store_ ? store_->source.get() : nullptr; }
  // The file name keeps the source text alive, not the records.
  FileName file() const {
    return store_ ? FileName(std::shared_ptr<const std::string>(store_->source, &store_->source->file)) : FileName();
  }
  // The source text from the first token through the end of the last, or of the MORE-th record
  // after it in the shared store (empty for no tokens).
  std::string_view text(size_t more = 0) const;

  class iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Token;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Token;
    iterator(const TokenList *l, size_t i) : l_(l), i_(i) {}
    Token operator*() const { return (*l_)[i_]; }
    iterator &operator++() { ++i_; return *this; }
    bool operator==(const iterator &o) const { return i_ == o.i_; }
    bool operator!=(const iterator &o) const { return i_ != o.i_; }

  private:
    const TokenList *l_;
    size_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count_}; }

private:
  std::shared_ptr<const Store> store_;
  uint32_t begin_ = 0, count_ = 0;
};

struct LexError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;   // e.g. "The comment that starts here is not terminated."
};

struct LexResult {
  TokenList tokens;              // ends with an End token
  std::optional<LexError> error;
};

// The longest program text tokens can point into (offsets are 32 bits).
constexpr size_t max_source_bytes = 0xFFFFFFFFu;

// Tokenises SOURCE, read from FILE (used in the tokens and errors).
LexResult lex(std::string_view source, const std::string &file);
// The same, handing each token record (the End token last) to SINK as it is read; the result
// holds no tokens. A reader that keeps tokens elsewhere needs no second copy of them. SOURCE
// must be at most max_source_bytes long.
LexResult lex(std::string_view source, const std::string &file,
              const std::function<void(const TokenRec &)> &sink);

// The lexer read a token at a time: a reader that takes a statement or a step when it is due
// keeps only the records it holds. next() gives End, again at each call, at the end of the text or
// after a fault (error() holds it). mark() and reset() return to where a mark was taken (to
// count the tokens ahead before storing them). SOURCE must outlive the scanner.
class TokenScanner {
public:
  struct Mark {
    size_t pos = 0;
    int line = 1, column = 1;
    bool space = true, stmt_start = true;
    TokKind prev = TokKind::End;
  };

  TokenScanner(std::string_view source, const std::string &file);
  ~TokenScanner();
  TokenScanner(TokenScanner &&) noexcept;
  TokenScanner &operator=(TokenScanner &&) noexcept;

  TokenRec next();
  const std::optional<LexError> &error() const;
  Mark mark() const;
  void reset(const Mark &m);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The host's numeric missing value for code C ('.' gives 0xFFFFD10000000000, 'A' the value whose
// byte 5 is ~'A', ...).
double missing_value(char code);

} // namespace stathost
