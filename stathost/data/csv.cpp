#include "stathost/data/csv.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>
#include <sstream>
#include <system_error>
#include <thread>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "stathost/data/missing.h"
#include "stathost/core/bigblocks.h"
#include "stathost/core/files.h"
#include "stathost/core/mapread.h"
#include "stathost/core/nomemory.h"
#include "stathost/core/options.h"
#include "stathost/core/taskthread.h"
#include "stathost/core/text.h"

namespace stathost::data {

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cursor over the text with the current line number (1-based).
struct Cursor {
  const char *p;
  const char *end;
  long line = 1;
  const std::string *file;

  [[noreturn]] void fail(long at, const std::string &why) const { throw DataError(*file, at, why); }
};

// Ends a record at P: LF, CRLF or a lone CR (old Macintosh line ends).
inline bool at_record_end(const char *p, const char *end) {
  return p < end && (*p == '\n' || *p == '\r');
}

inline bool at_field_end(const char *p, const char *end) {
  return p == end || *p == ',' || at_record_end(p, end);
}

// Reads one field at c.p into OUT (unquoted text). Leaves c.p on the terminator.
void read_field(Cursor &c, std::string &out) {
  out.clear();
  const char *p = c.p, *end = c.end;
  if (p < end && *p == '"') {
    long start = c.line;
    ++p;
    for (;;) {
      const char *q = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
      if (!q) c.fail(start, "a quoted field is not terminated");
      for (const char *r = p; r < q; ++r)
        if (*r == '\n') ++c.line;
      out.append(p, q);
      if (q + 1 < end && q[1] == '"') {
        out.push_back('"');
        p = q + 2;
        continue;
      }
      p = q + 1;
      break;
    }
    while (p < end && is_blank(*p)) ++p;
    if (!at_field_end(p, end)) c.fail(c.line, "unexpected text after a closing quote");
    c.p = p;
    return;
  }
  const char *q = p;
  while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
  out.assign(p, q);
  c.p = q;
}

// Steps over the terminator at c.p: returns 1 after a comma, 2 after a record end, 0 at the
// end of the text.
inline int step_terminator(Cursor &c) {
  if (c.p == c.end) return 0;
  if (*c.p == ',') {
    ++c.p;
    return 1;
  }
  if (*c.p == '\r') ++c.p;
  if (c.p < c.end && *c.p == '\n') ++c.p;
  ++c.line;
  return 2;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// A tab at either end of a cell is a blank, in a text cell as around a number, a name, "." or NA:
// it becomes one, so that a cell of tabs is blank (missing) as one of blanks is, and a tab before
// a level is cut as a blank is. Tabs inside the text stay.
void tabs_at_ends_as_blanks(std::string &s) {
  for (auto it = s.begin(); it != s.end() && is_blank(*it); ++it) *it = ' ';
  for (auto it = s.rbegin(); it != s.rend() && is_blank(*it); ++it) *it = ' ';
}

// Parses a number at [p, end): the text must end at a field end after optional blanks.
// Returns the position after the field's content, or null when the cell is not numeric.
const char *parse_number_general(const char *p, const char *end, double &out);

// Plain decimals (no exponent, at most 19 digits) whose digits form an integer up to 2^53
// and whose power of ten is at most 22 are exact as one product or quotient of two exact
// doubles, so correctly rounded (Clinger's fast path, W. D. Clinger, "How to read floating
// point numbers accurately", PLDI 1990). Everything else takes the general path (blanks,
// missing values, exponents, long mantissas: from_chars).
[[gnu::always_inline]] inline const char *parse_number_at(const char *p, const char *end, double &out) {
  static constexpr double p10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char *q = p;
  bool neg = q < end && *q == '-';
  q += neg;
  uint64_t m = 0;
  int nd = 0, frac = 0;
  while (q < end && unsigned(*q - '0') < 10u && nd < 19) {
    m = m * 10 + unsigned(*q - '0');
    ++nd;
    ++q;
  }
  if (q < end && *q == '.') {
    ++q;
    while (q < end && unsigned(*q - '0') < 10u && nd < 19) {
      m = m * 10 + unsigned(*q - '0');
      ++nd;
      ++frac;
      ++q;
    }
  }
  if (nd > 0 && m <= (uint64_t(1) << 53) && (q == end || *q == ',' || *q == '\n' || at_record_end(q, end))) {
    double v = frac ? double(m) / p10[frac] : double(m);
    out = neg ? -v : v;
    return q;
  }
  return parse_number_general(p, end, out);
}

const char *parse_number_general(const char *p, const char *end, double &out) {
  while (p < end && is_blank(*p)) ++p;
  if (at_field_end(p, end)) {
    out = missing_value();
    return p;
  }
  // NA, as R's write.csv writes a missing value.
  if (*p == 'N' && end - p >= 2 && p[1] == 'A') {
    const char *q = p + 2;
    while (q < end && is_blank(*q)) ++q;
    if (!at_field_end(q, end)) return nullptr;
    out = missing_value();
    return q;
  }
  if (*p == '.') {
    const char *q = p + 1;
    if (q == end || at_field_end(q, end) || is_blank(*q)) {
      while (q < end && is_blank(*q)) ++q;
      if (at_field_end(q, end)) {
        out = missing_value();
        return q;
      }
      return nullptr;
    }
    char code = char(std::toupper(uint8_t(*q)));
    if ((code >= 'A' && code <= 'Z') || code == '_') {
      const char *r = q + 1;
      while (r < end && is_blank(*r)) ++r;
      if (at_field_end(r, end)) {
        out = missing_value(code);
        return r;
      }
      return nullptr;
    }
  }
  const char *s = p;
  if (*s == '+') ++s;
  if (s == end || (s != p && (*s == '-' || *s == '+'))) return nullptr;
  // Only decimal numbers: digits, sign, point, exponent (from_chars would also take inf/nan).
  if (!((*s >= '0' && *s <= '9') || *s == '.' || *s == '-')) return nullptr;
  double v;
  auto r = std::from_chars(s, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range of doubles: an underflow reads as the denormal or zero it rounds to; an
    // overflow gives an infinity, which the reader reports (it is never a value of a column).
    std::string digits(s, r.ptr);
    v = std::strtod(digits.c_str(), nullptr);
  } else if (r.ec != std::errc() || !std::isfinite(v)) {
    return nullptr;
  }
  const char *q = r.ptr;
  while (q < end && is_blank(*q)) ++q;
  if (!at_field_end(q, end)) return nullptr;
  out = v;
  return q;
}

// The numbers of a large CSV body read on several threads. Only the plain case is taken: no
// quote anywhere, every cell of every record a number or a missing value that the serial reader
// reads too (parse_number_at, so the values are the same bits), exactly NCOL fields a record,
// no empty line, at most one record end after the last record. Anything else (and any error)
// returns false with NUM emptied, and the serial reader reads the text with its messages.
//
// The body is cut after line feeds into pieces (four a thread); the threads first count the
// records of each piece (line feeds and lone carriage returns), the columns are sized to the
// sum, and the threads then parse each piece into its own rows.
constexpr size_t kParallelBytes = size_t(4) << 20;  // smaller bodies are read on one thread

// The record ends (line feeds and lone carriage returns: a CR before an LF ends nothing by
// itself) in [P, E), and whether a quote is among them (then the count is of no use and stops).
// Sixteen bytes at a time: each byte's compare (-1 where it matches) is subtracted from byte
// counters, which are summed (psadbw) before any can pass 255; then byte by byte.
size_t count_record_ends(const char *p, const char *e, bool &quote) {
  size_t ends = 0;
  quote = false;
#if defined(__x86_64__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), qu = _mm_set1_epi8('"');
  const __m128i zero = _mm_setzero_si128();
  // 17 bytes readable: a CR's next byte is looked at too.
  while (e - p >= 17) {
    const size_t blocks = std::min<size_t>(size_t(e - p - 1) / 16, 255);
    __m128i counts = zero, quotes = zero;
    for (size_t i = 0; i < blocks; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
      quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(v, qu));
      const __m128i lone = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr));
      counts = _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(v, lf), lone));
    }
    if (_mm_movemask_epi8(quotes)) {
      quote = true;
      return ends;
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    ends += size_t(_mm_cvtsi128_si64(sums)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < e; ++p) {
    const char ch = *p;
    quote |= ch == '"';
    ends += ch == '\n' || (ch == '\r' && (p + 1 == e || p[1] != '\n'));
  }
  return ends;
}

// Reads N bytes of FD from offset AT into BUF, through reads that return a part or are
// interrupted; false when a read fails or the file ends first.
bool read_fully(int fd, char *buf, size_t n, size_t at) {
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::pread(fd, buf + got, n - got, off_t(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// The blocks that threads read a file into a part at a time, one a thread while it reads: the
// same few blocks serve every chunk and piece of the file, so that reading it takes no fresh
// memory of its size. They come from the large blocks (huge pages) and go back to them.
class ReadBlocks {
public:
  struct Block {
    char *p = nullptr;
    size_t size = 0;
  };
  // A block taken for the time of a thread's reading (P null when none can be had).
  class Lease {
  public:
    explicit Lease(ReadBlocks &from) : block(from.take()), from_(from) {}
    ~Lease() { from_.give(block); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    // The block grown to BYTES at least with its first KEEP bytes; false (as it was) when it cannot.
    bool grow(size_t bytes, size_t keep) {
      char *p = static_cast<char *>(big_map(bytes, true));
      if (!p) return false;
      std::memcpy(p, block.p, keep);
      big_unmap(block.p, block.size);
      block = {p, bytes};
      return true;
    }
    Block block;

  private:
    ReadBlocks &from_;
  };
  ReadBlocks() = default;
  ReadBlocks(const ReadBlocks &) = delete;
  ReadBlocks &operator=(const ReadBlocks &) = delete;
  ~ReadBlocks() {
    for (const Block &b : free_) big_unmap(b.p, b.size);
  }

private:
  Block take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        const Block b = free_.back();
        free_.pop_back();
        return b;
      }
    }
    return {static_cast<char *>(big_map(kHugePage, true)), kHugePage};
  }
  void give(const Block &b) {
    if (!b.p) return;
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(b);
  }
  std::mutex mu_;
  std::vector<Block> free_;
};

// A mapped file whose parts the parse reads again into ReadBlocks rather than from its mapping:
// the pages of a mapping stay in the process for as long as it is mapped once touched, so a
// large file read through it would be held whole beside its columns. FAILED: a read failed or
// the file ended before its size (it was cut while read).
struct FileSource {
  int fd = -1;
  ReadBlocks *blocks = nullptr;
  std::atomic<bool> failed{false};
};

// The record ends of a file's text counted as it was read (FileText): the text in chunks of
// CHUNK bytes from BASE (the last one shorter), and for each its record ends as
// count_record_ends counts them on the chunk alone (so a CR that is a chunk's last byte counts,
// even before an LF), and whether it holds a quote (then its count is of no use). SOURCE, when
// set, is the file that BASE maps.
struct ChunkCounts {
  const char *base = nullptr;
  size_t size = 0, chunk = 0;
  std::vector<size_t> ends;
  std::vector<uint8_t> quote;
  FileSource *source = nullptr;
};

// Where the last whole record of [P, E) ends: after its last line feed, or after a lone CR
// (not one that is E's last byte, whose LF may follow); null when there is none.
const char *after_last_record_end(const char *p, const char *e) {
  for (const char *q = e; q > p;) {
    --q;
    if (*q == '\n' || (*q == '\r' && q + 1 < e)) return q + 1;
  }
  return nullptr;
}

// The threads a body or file of BYTES is read on, for THREADS asked (0: as many as the process
// may run at once); fewer than 2 when it is read on one.
size_t reading_threads(size_t bytes, unsigned threads) {
  const size_t hw = threads ? threads : SystemOptions::usable_processors();
  return std::min<size_t>({hw, 8, bytes / (kParallelBytes / 4)});
}

// Runs TAKE on the calling thread and on up to NT - 1 of the process's idle threads at once, and
// waits for all; a thread the system cannot start (no memory for its stack) leaves the work to
// the others. TAKE takes its work in turn until none is left.
template <class Take> void run_on_threads(size_t nt, Take &take) {
  std::vector<TaskThread> threads;
  threads.reserve(nt - 1);
  for (size_t t = 1; t < nt; ++t) try {
      threads.emplace_back([&take] { take(); });
    } catch (const std::system_error &) {
    }
  take();
  for (auto &th : threads) th.join();
}

// The body [BODY, STOP) in pieces from counted chunks: cut after the first line feed at or after
// each chunk's start, with the rows before each cut (FIRST, one more than the cuts: the last is
// every row, the last record having no end). The rows before a cut X are the chunks' counts
// before X's chunk, each less one where its last byte is a CR that the next chunk's LF ends,
// plus the record ends from that chunk's start to X (a few bytes: X follows the chunk's first
// line feed). False when a quote lies in the body.
bool pieces_from_counts(const ChunkCounts &cc, const char *body, const char *stop, const char *end,
                        std::vector<const char *> &cut, std::vector<size_t> &first) {
  const char *base = cc.base;
  const size_t nchunk = cc.ends.size();
  if (!nchunk || body < base || end != base + cc.size) return false;
  const size_t b0 = size_t(body - base) / cc.chunk;
  for (size_t k = b0 + 1; k < nchunk; ++k)
    if (cc.quote[k]) return false;
  auto chunk_at = [&](size_t k) { return base + std::min(k * cc.chunk, cc.size); };
  // A record end split by a chunk's end: its CR was counted with its chunk, its LF with the next.
  auto split = [&](size_t k) {   // chunk K ends in such a CR
    const char *c = chunk_at(k + 1);
    return size_t(c < end && c[-1] == '\r' && *c == '\n');
  };
  const char *c1 = chunk_at(b0 + 1);
  bool quote = false;
  // The body's records up to the end of its first chunk (or to STOP), counted here.
  size_t head = count_record_ends(body, std::min(c1, stop), quote);
  if (quote) return false;
  if (stop >= c1) head -= split(b0);
  // Record ends from BODY to the start of chunk K (K > b0).
  std::vector<size_t> before(nchunk + 1);
  before[b0 + 1] = head;
  for (size_t k = b0 + 1; k < nchunk; ++k) before[k + 1] = before[k] + cc.ends[k] - split(k);
  auto ends_before = [&](const char *x) {   // X at or after C1
    const size_t k = size_t(x - base) / cc.chunk;
    return before[k] + count_record_ends(chunk_at(k), x, quote);
  };
  cut.assign(1, body);
  first.assign(1, 0);
  for (size_t k = b0 + 1; k < nchunk; ++k) {
    const char *from = std::max(chunk_at(k), cut.back());
    if (from >= stop) break;
    const char *nl = static_cast<const char *>(std::memchr(from, '\n', size_t(stop - from)));
    if (!nl) break;
    cut.push_back(nl + 1);
    first.push_back(ends_before(nl + 1));
  }
  // The rows of the body: its record ends (all of them less those after STOP) and the last record.
  const size_t rows = (stop < c1 ? count_record_ends(body, stop, quote)
                                 : before[nchunk] - count_record_ends(stop, end, quote)) + 1;
  cut.push_back(stop);
  first.push_back(rows);
  return true;
}

// One piece of a body read on several threads: its rows [R, LAST) parsed into the columns NUM.
// The values go into a tile of rows, column by column, and from there into the columns a run of
// whole cache lines at a time: a row's values belong to NCOL columns far apart. The tile has no
// more rows than the piece (whose records take NCOL bytes at least each), so that a wide file's
// tiles stay within the size of its text. The piece's text is parsed where it lies (parse), or
// read again from the file a block at a time (read_again); either is false at a record that is
// not plain, or when the piece does not hold its rows exactly, and the caller then lets the
// serial reader read the text. flush puts the last rows of the tile in place.
class PieceParse {
public:
  PieceParse(std::vector<NumColumn> &num, size_t first, size_t last)
      : num_(num), ncol_(num.size()), r_(first), last_(last),
        tile_rows_(std::max<size_t>(1, std::min<size_t>(64, last - first))),
        tile_(ncol_ * tile_rows_) {}

  bool parse(const char *from, const char *to) {
    const char *p = from;
    return records(p, to, true) && r_ == last_ && p == to;
  }

  // The piece [FROM, TO) of the file read again into a block and parsed a block at a time: what
  // follows a block's last record end moves to its start and is read on; a block that holds no
  // whole record grows. A read that fails (the file cut short) marks SOURCE failed.
  bool read_again(FileSource &source, size_t from, size_t to) {
    ReadBlocks::Lease lease(*source.blocks);
    ReadBlocks::Block &b = lease.block;
    if (!b.p) return false;
    size_t have = 0;
    for (size_t at = from;;) {
      const size_t n = std::min(b.size - have, to - at);
      if (!read_fully(source.fd, b.p + have, n, at)) {
        source.failed = true;
        return false;
      }
      at += n;
      have += n;
      const bool whole = at == to;
      const char *e = whole ? b.p + have : after_last_record_end(b.p, b.p + have);
      if (!e) {
        if (!lease.grow(2 * b.size, have)) return false;
        continue;
      }
      const char *p = b.p;
      if (!records(p, e, whole)) return false;
      if (whole) return r_ == last_ && p == e;
      if (p != e) return false;
      have -= size_t(e - b.p);
      std::memmove(b.p, e, have);
    }
  }

  void flush() {
    for (size_t j = 0; j < ncol_; ++j)
      std::memcpy(num_[j].data() + (r_ - in_), tile_.data() + j * tile_rows_, in_ * sizeof(double));
    in_ = 0;
  }

private:
  // The records from P on: up to E when it ends the piece (WHOLE), else up to E, after a record
  // end, where the text read so far stops. False at a record that is not plain.
  bool records(const char *&p, const char *e, bool whole) {
    while (r_ < last_ && (whole || p < e)) {
      double *row = tile_.data() + in_;  // column J's value at row[J * tile_rows_]
      for (size_t j = 0; j < ncol_; ++j) {
        double v;
        const char *q = parse_number_at(p, e, v);
        if (!q || std::isinf(v)) return false;
        row[j * tile_rows_] = v;
        if (j + 1 < ncol_) {
          if (q == e || *q != ',') return false;
          p = q + 1;
        } else if (q == e) {
          p = q;
        } else if (*q == '\r') {
          p = q + 1 < e && q[1] == '\n' ? q + 2 : q + 1;
        } else if (*q == '\n') {
          p = q + 1;
        } else {
          return false;
        }
      }
      ++r_;
      if (++in_ == tile_rows_) flush();
    }
    return true;
  }

  std::vector<NumColumn> &num_;
  const size_t ncol_;
  size_t r_;  // the next row
  const size_t last_;
  const size_t tile_rows_;
  std::vector<double> tile_;
  size_t in_ = 0;  // rows in the tile: the last IN_ rows before R_
};

bool parse_numbers_parallel(const char *body, const char *end, size_t ncol, unsigned threads,
                            std::vector<NumColumn> &num, size_t &nrows,
                            const ChunkCounts *counts) {
  if (ncol < 2 || size_t(end - body) < kParallelBytes || threads == 1) return false;
  // One record end after the last record at most.
  const char *stop = end;
  if (stop > body && stop[-1] == '\n') --stop;
  if (stop > body && stop[-1] == '\r') --stop;
  if (stop == body || stop[-1] == '\n' || stop[-1] == '\r') return false;
  const size_t nt = reading_threads(size_t(stop - body), threads);
  if (nt < 2) return false;
  // The body in pieces after line feeds, which the threads take in turn: a thread the machine's
  // load slows down leaves more of them to the others. A text whose record ends were counted as
  // it was read is cut at its chunks; any other in four pieces a thread, whose records the
  // threads count first.
  std::vector<const char *> cut;
  std::vector<size_t> first;
  if (counts && !pieces_from_counts(*counts, body, stop, end, cut, first)) return false;
  const size_t np = counts ? cut.size() - 1 : 4 * nt;
  std::vector<uint8_t> ok(np, 1);
  auto run = [&](auto &&work) {
    std::atomic<size_t> next{0};
    // No exception may leave a thread: one (a cell's text copied without memory) fails the piece.
    auto take = [&] {
      for (size_t t; (t = next.fetch_add(1)) < np;) try {
          work(t);
        } catch (...) {
          ok[t] = 0;
        }
    };
    run_on_threads(nt, take);
    return std::all_of(ok.begin(), ok.end(), [](uint8_t k) { return k != 0; });
  };
  if (!counts) {
    cut.assign(np + 1, body);
    cut[np] = stop;
    for (size_t t = 1; t < np; ++t) {
      const char *from = std::max(cut[t - 1], body + size_t(stop - body) / np * t);
      const char *nl = static_cast<const char *>(std::memchr(from, '\n', size_t(stop - from)));
      cut[t] = nl ? nl + 1 : stop;
    }
    first.assign(np + 1, 0);
    // Records of each piece: its record ends (a CR before an LF ends nothing by itself); the last
    // piece's last record has none.
    bool counted = run([&](size_t t) {
      bool quote = false;
      const size_t ends = count_record_ends(cut[t], cut[t + 1], quote);
      ok[t] = !quote;
      first[t + 1] = ends + (t + 1 == np ? 1 : 0);
    });
    if (!counted) return false;
    for (size_t t = 0; t < np; ++t) first[t + 1] += first[t];
  }
  try {
    for (size_t j = 0; j < ncol; ++j) num[j].resize(first[np]);
  } catch (const std::bad_alloc &) {
    for (auto &col : num) NumColumn().swap(col);
    return false;
  }
  // The columns' huge pages are faulted in first, each by one thread: the pieces' threads write
  // side by side into every column, and a huge page that several threads fault at once is
  // cleared by each of them (the kernel keeps one).
  struct Span {
    char *at;
    size_t bytes;
  };
  std::vector<Span> spans;
  for (auto &col : num) {
    const size_t bytes = col.size() * sizeof(double);
    if (bytes >= kBigBlock)
      for (size_t at = 0; at < bytes; at += kHugePage)
        spans.push_back({reinterpret_cast<char *>(col.data()) + at, std::min(kHugePage, bytes - at)});
  }
  run([&](size_t t) {
    for (size_t u = t; u < spans.size(); u += np)
      for (size_t at = 0; at < spans[u].bytes; at += 4096) reinterpret_cast<volatile char *>(spans[u].at)[at] = 0;
  });
  FileSource *const source = counts ? counts->source : nullptr;
  bool parsed = run([&](size_t t) {
    PieceParse piece(num, first[t], first[t + 1]);
    const bool good = source ? piece.read_again(*source, size_t(cut[t] - counts->base),
                                                size_t(cut[t + 1] - counts->base))
                             : piece.parse(cut[t], cut[t + 1]);
    if (good) piece.flush();
    ok[t] = good;
  });
  if (parsed) {
    nrows = first[np];
    return true;
  }
  for (auto &col : num) NumColumn().swap(col);
  return false;
}

struct Meta {
  long line = 0;
  std::optional<bool> numeric;
  std::optional<uint32_t> length;
  std::optional<std::string> label;
  std::optional<Format> format;
  bool used = false;
};

// Reads every record of a small CSV text as strings (used for the metadata file).
std::vector<std::pair<long, std::vector<std::string>>> read_records(std::string_view text,
                                                                    const std::string &file) {
  std::vector<std::pair<long, std::vector<std::string>>> rows;
  Cursor c{text.data(), text.data() + text.size(), 1, &file};
  std::string f;
  while (c.p < c.end) {
    long line = c.line;
    std::vector<std::string> rec;
    for (;;) {
      read_field(c, f);
      rec.push_back(f);
      if (step_terminator(c) != 1) break;
    }
    if (!(rec.size() == 1 && rec[0].empty())) rows.emplace_back(line, std::move(rec));
  }
  return rows;
}

// Why NAME, already among VARS in some case, cannot name a second column: names are told apart
// without regard to case, so two that differ only in it name one variable.
std::string repeated_name(const std::vector<Variable> &vars, const std::string &name) {
  for (const Variable &v : vars)
    if (v.name != name && upper(v.name) == upper(name))
      return "variable names " + v.name + " and " + name +
             " differ only in case, and a data set's names are told apart without regard to case: "
             "rename one of them";
  return "variable name " + name + " appears twice";
}

// TEXT without the UTF-8 byte-order mark some programs write first.
std::string_view without_bom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

std::map<std::string, Meta> read_meta(std::string_view text, const std::string &file) {
  std::map<std::string, Meta> out;
  text = without_bom(text);
  auto rows = read_records(text, file);
  if (rows.empty()) throw DataError(file, 1, "the metadata file is empty");
  int col_name = -1, col_type = -1, col_len = -1, col_label = -1, col_fmt = -1;
  const auto &hdr = rows[0].second;
  for (size_t i = 0; i < hdr.size(); ++i) {
    std::string h(trim(hdr[i]));
    if (names_equal(h, "name")) col_name = int(i);
    else if (names_equal(h, "type")) col_type = int(i);
    else if (names_equal(h, "length")) col_len = int(i);
    else if (names_equal(h, "label")) col_label = int(i);
    else if (names_equal(h, "format")) col_fmt = int(i);
    else throw DataError(file, 1, "unknown metadata column '" + h + "'");
  }
  if (col_name < 0) throw DataError(file, 1, "the metadata file has no 'name' column");
  for (size_t r = 1; r < rows.size(); ++r) {
    auto &[line, rec] = rows[r];
    if (rec.size() != hdr.size())
      throw DataError(file, line, "the row has " + std::to_string(rec.size()) +
                                      " fields where the header has " + std::to_string(hdr.size()));
    Meta m;
    m.line = line;
    std::string name(trim(rec[size_t(col_name)]));
    if (name == "*") continue;  // the data set's own type and label (OutputDataSet::commit)
    std::string key;
    for (char ch : name) key.push_back(char(std::toupper(uint8_t(ch))));
    if (out.count(key)) throw DataError(file, line, "variable " + name + " is described twice");
    if (col_type >= 0) {
      std::string t(trim(rec[size_t(col_type)]));
      if (names_equal(t, "num") || names_equal(t, "numeric") || names_equal(t, "n")) m.numeric = true;
      else if (names_equal(t, "char") || names_equal(t, "character") || names_equal(t, "c")) m.numeric = false;
      else if (!t.empty()) throw DataError(file, line, "type '" + t + "' is neither num nor char");
    }
    if (col_len >= 0) {
      std::string t(trim(rec[size_t(col_len)]));
      if (!t.empty()) {
        unsigned v = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), v);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size() || v < 1 || v > 32767)
          throw DataError(file, line, "length '" + t + "' is not a number from 1 to 32767");
        m.length = v;
      }
    }
    if (col_label >= 0 && !rec[size_t(col_label)].empty()) {
      if (rec[size_t(col_label)].size() > 256)
        throw DataError(file, line, "the label is longer than 256 bytes");
      m.label = rec[size_t(col_label)];
    }
    if (col_fmt >= 0) {
      std::string t(trim(rec[size_t(col_fmt)]));
      if (!t.empty()) {
        auto f = Format::parse(t);
        if (!f) throw DataError(file, line, "format '" + t + "' is not a known format");
        m.format = *f;
      }
    }
    out.emplace(key, m);
  }
  return out;
}

}  // namespace

bool parse_number_cell(std::string_view cell, double &out) {
  const char *r = parse_number_at(cell.data(), cell.data() + cell.size(), out);
  return r == cell.data() + cell.size() && !std::isinf(out);
}

bool reads_as_number_cell(std::string_view cell) {
  double v;
  return parse_number_at(cell.data(), cell.data() + cell.size(), v) == cell.data() + cell.size();
}

namespace {

// Reads the text; with KEEP the values are kept, without it only what describes the data set
// (names, types, lengths, the number of rows) is worked out, in memory independent of the rows.
// The reason a header name is refused under RULE.
std::string refused_name(const std::string &name, size_t column, NameRule rule) {
  if (name.empty()) return "column " + std::to_string(column) + " has no name";
  if (rule == NameRule::Any)
    return "'" + name + "' is not a valid variable name (1 to 32 bytes without control characters)";
  if (name.size() <= 32 && variable_name(name, NameRule::Any))
    return "'" + name + "' is not a valid variable name: a name has up to 32 letters, digits or "
           "underscores and does not begin with a digit. Rename the column, or take names as they "
           "stand with the system option VALIDVARNAME=ANY (OPTIONS VALIDVARNAME=ANY; in the program "
           "or --option VALIDVARNAME=ANY) and write the name in the program as the name literal '" +
           name + "'n";
  return "'" + name + "' is not a valid variable name: a name has up to 32 letters, digits or "
         "underscores and does not begin with a digit";
}

// A first record that holds no comma outside quotes but tabs or semicolons: the file is separated
// by those (R's write.table with sep = "\t", write.csv2, a spreadsheet's export in some locales),
// and read as comma-separated its header would be one name, or a quoted name followed by text.
// A tab separates only between two names: one before or after the only name is a blank around
// it, cut as a blank is. The reason, saying how to write the file with commas; empty for a first
// record with a comma.
std::string other_separator(std::string_view text) {
  bool quoted = false, tab = false, semicolon = false, named = false, tab_after_name = false;
  for (char ch : text) {
    if (ch == '"') quoted = !quoted;
    if (quoted && ch != '"') continue;
    if (ch == ',') return {};
    if (ch == '\n' || ch == '\r') break;
    if (ch == '\t') {
      tab_after_name |= named;
    } else if (ch != ' ') {
      tab |= tab_after_name;
      named = true;
    }
    semicolon |= ch == ';';
  }
  if (!tab && !semicolon) return {};
  const std::string what = tab ? "tabs" : "semicolons";
  return "the line holds " + what + " and no commas: the file is separated by " + what +
         ", and a data set is read from a comma-separated file. Write it with commas, as R's "
         "write.csv(d, \"file.csv\", row.names = FALSE) does" +
         (tab ? std::string() : " (write.csv2 writes semicolons and decimal commas)");
}

// COUNTS, when not null, are the record ends of TEXT counted as it was read.
template <bool Keep>
DataSet parse_csv_impl(std::string_view text, const std::string &file, std::string_view meta_text,
                       const std::string &meta_file, unsigned threads, NameRule rule,
                       const ChunkCounts *counts = nullptr) {
  text = without_bom(text);
  if (trim(text).empty() || text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw DataError(file, 0, "the file is empty");

  std::map<std::string, Meta> meta;
  if (!meta_text.empty()) meta = read_meta(meta_text, meta_file);

  Cursor c{text.data(), text.data() + text.size(), 1, &file};
  if (std::string why = other_separator(text); !why.empty()) c.fail(1, why);
  DataSet ds;
  ds.path = file;
  std::string field;
  // Header: names are told apart case-blind through a hash set of their upper-case forms.
  std::unordered_set<std::string> seen;
  for (;;) {
    read_field(c, field);
    std::string raw(trim(field));
    if (!ds.not_utf8.line && first_not_utf8(raw) != std::string_view::npos) ds.not_utf8.line = 1;
    std::optional<std::string> name = variable_name(raw, rule);
    if (!name) c.fail(1, refused_name(raw, ds.vars.size() + 1, rule));
    if (!seen.insert(upper(*name)).second) c.fail(1, repeated_name(ds.vars, *name));
    Variable v;
    v.name = std::move(*name);
    ds.vars.push_back(v);
    if (step_terminator(c) != 1) break;
  }
  seen.clear();
  const size_t ncol = ds.vars.size();
  std::vector<Meta *> colmeta(ncol, nullptr);
  for (size_t j = 0; j < ncol; ++j) {
    auto it = meta.find(upper(ds.vars[j].name));
    if (it != meta.end()) {
      colmeta[j] = &it->second;
      it->second.used = true;
    }
  }
  for (auto &[key, m] : meta)
    if (!m.used) throw DataError(meta_file, m.line, "variable " + key + " is not a column of " + file);

  // Pass 1: numbers, column types, record shape.
  std::vector<uint8_t> numeric(ncol, 1);
  std::vector<long> bad_line(ncol, 0), over_line(ncol, 0);
  std::vector<std::string> bad_text(ncol), over_text(ncol);
  for (size_t j = 0; j < ncol; ++j)
    if (colmeta[j] && colmeta[j]->numeric && !*colmeta[j]->numeric) numeric[j] = 0;
  std::vector<NumColumn> num(ncol);
  const char *body = c.p;
  long body_line = c.line;
  size_t nrows = 0, cap = 0;
  double sink = 0;
  std::vector<double *> wp(ncol, &sink);
  // Columns grow with the rows read: at least doubling, and after the first rows to the rows
  // the text left holds at the bytes per row read so far (5% over), but never beyond the rows
  // it can hold at all (a record of NCOL fields takes at least NCOL - 1 commas and its end).
  auto grow = [&] {
    size_t left = size_t(c.end - c.p) / std::max<size_t>(ncol - 1, 1) + 2;
    size_t want = std::max<size_t>(cap * 2, 64);
    if (nrows >= 64) {
      double per_row = double(c.p - body) / double(nrows);
      want = std::max(want, nrows + size_t(double(c.end - c.p) / per_row * 1.05) + 64);
    }
    cap = std::min(want, nrows + left);
    for (size_t j = 0; j < ncol; ++j)
      if (numeric[j]) {
        num[j].resize(cap);
        wp[j] = num[j].data() + nrows;
      }
  };
  // A number beyond the range of doubles: the column's first one is reported if it stays numeric.
  auto overflow = [&](size_t j, long line, const char *from, const char *to) {
    if (over_line[j]) return;
    over_line[j] = line;
    over_text[j] = std::string(trim(std::string_view(from, size_t(to - from))));
  };
  const bool all_numeric = std::all_of(numeric.begin(), numeric.end(), [](uint8_t k) { return k != 0; });
  bool parallel = false;
  if constexpr (Keep) parallel = all_numeric && parse_numbers_parallel(c.p, c.end, ncol, threads, num, nrows, counts);
  if (!parallel && counts && counts->source && counts->source->failed)
    throw DataError(file, 0, "the file cannot be read");
  while (!parallel && c.p < c.end) {
    long line = c.line;
    // A final empty line ends the data.
    if (at_record_end(c.p, c.end) &&
        c.p + (*c.p == '\r' && c.p + 1 < c.end && c.p[1] == '\n' ? 2 : 1) >= c.end)
      break;
    if constexpr (Keep)
      if (nrows == cap) grow();
    size_t j = 0;
    for (;;) {
      if (j >= ncol) c.fail(line, "the row has more than " + std::to_string(ncol) + " fields");
      if (numeric[j] && (c.p == c.end || *c.p != '"')) {
        double v;
        const char *q = parse_number_at(c.p, c.end, v);
        if (q) {
          *wp[j] = v;
          if constexpr (Keep) ++wp[j];
          if (std::isinf(v)) [[unlikely]] overflow(j, line, c.p, q);
          c.p = q;
        } else {
          read_field(c, field);
          numeric[j] = 0;
          bad_line[j] = line;
          bad_text[j] = field;
          NumColumn().swap(num[j]);
          wp[j] = &sink;
        }
      } else if (numeric[j]) {
        read_field(c, field);
        double v;
        const char *q = parse_number_at(field.data(), field.data() + field.size(), v);
        if (q == field.data() + field.size()) {
          *wp[j] = v;
          if constexpr (Keep) ++wp[j];
          if (std::isinf(v)) [[unlikely]] overflow(j, line, field.data(), q);
        } else {
          numeric[j] = 0;
          bad_line[j] = line;
          bad_text[j] = field;
          NumColumn().swap(num[j]);
          wp[j] = &sink;
        }
      } else {
        read_field(c, field);
      }
      ++j;
      int t = step_terminator(c);
      if (t == 1) continue;
      break;
    }
    if (j != ncol)
      c.fail(line, "the row has " + std::to_string(j) + " fields where the header has " +
                       std::to_string(ncol));
    ++nrows;
  }
  ds.nobs = nrows;
  for (size_t j = 0; j < ncol; ++j) {
    if (numeric[j] && over_line[j])
      throw DataError(file, over_line[j], "the value '" + over_text[j] + "' of " + ds.vars[j].name +
                                              " is beyond the range of numbers (magnitudes up to "
                                              "1.797693e+308)");
    if constexpr (Keep) num[j].resize(numeric[j] ? nrows : 0);
  }

  // Pass 2: character columns, their values (kept) and their longest value (with its row).
  std::vector<std::vector<std::string>> chr(ncol);
  std::vector<size_t> longest(ncol, 1), longest_row(ncol, 0);
  bool any_char = std::find(numeric.begin(), numeric.end(), 0) != numeric.end();
  if (any_char) {
    if constexpr (Keep)
      for (size_t j = 0; j < ncol; ++j)
        if (!numeric[j]) chr[j].reserve(nrows);
    Cursor d{body, c.end, body_line, &file};
    for (size_t r = 0; r < nrows; ++r) {
      for (size_t j = 0; j < ncol; ++j) {
        bool quoted = d.p < d.end && *d.p == '"';
        const long line = d.line;
        read_field(d, field);
        if (!numeric[j]) {
          if (!ds.not_utf8.line) [[likely]]
            if (const size_t bad = first_not_utf8(field); bad != std::string::npos)
              ds.not_utf8 = {line +
                                 long(std::count(field.begin(), field.begin() + long(bad), '\n')),
                             ds.vars[j].name};
          tabs_at_ends_as_blanks(field);
          // Unquoted ".", and NA as R writes a missing value, are missing (blank); a quoted
          // "NA" is the text NA.
          std::string_view t = field;
          if (!quoted && (trim(t) == "." || trim(t) == "NA")) t = {};
          if (t.size() > longest[j]) {
            longest[j] = t.size();
            longest_row[j] = r;
          }
          if constexpr (Keep) chr[j].emplace_back(t);
        }
        step_terminator(d);
      }
    }
  }
  // The line where row R begins.
  auto line_of_row = [&](size_t row) {
    Cursor d{body, c.end, body_line, &file};
    for (size_t r = 0; r < row; ++r)
      for (size_t k = 0; k < ncol; ++k) {
        read_field(d, field);
        step_terminator(d);
      }
    return d.line;
  };

  for (size_t j = 0; j < ncol; ++j) {
    Variable &v = ds.vars[j];
    Meta *m = colmeta[j];
    v.numeric = numeric[j] != 0;
    if (m && m->numeric && *m->numeric && !v.numeric)
      throw DataError(file, bad_line[j], "variable " + v.name + " is declared numeric in " + meta_file +
                                             " but holds '" + bad_text[j] + "'");
    if (v.numeric) {
      v.length = 8;
      if (m && m->length && (*m->length < 3 || *m->length > 8))
        throw DataError(meta_file, m->line, "numeric variable " + v.name + " needs a length from 3 to 8");
    } else {
      if (longest[j] > 32767)
        throw DataError(file, line_of_row(longest_row[j]),
                        "a value of " + v.name + " is longer than 32767 bytes");
      v.length = uint32_t(longest[j]);
      if (m && m->length) {
        if (*m->length < longest[j])
          throw DataError(file, line_of_row(longest_row[j]),
                          "the value of " + v.name + " is " + std::to_string(longest[j]) +
                              " bytes long, more than its declared length " + std::to_string(*m->length));
        v.length = *m->length;
      }
    }
    if (m && m->label) v.label = *m->label;
    if (m && m->format) {
      if (m->format->numeric() != v.numeric)
        throw DataError(meta_file, m->line, "format " + m->format->name() + " does not suit " +
                                                (v.numeric ? "numeric" : "character") + " variable " + v.name);
      v.format = *m->format;
    }
  }
  ds.first_text.resize(ncol);
  for (size_t j = 0; j < ncol; ++j)
    if (!ds.vars[j].numeric && bad_line[j]) ds.first_text[j] = {bad_text[j], bad_line[j]};
  ds.num.resize(ncol);
  ds.chr.resize(ncol);
  if constexpr (Keep)
    for (size_t j = 0; j < ncol; ++j) {
      if (ds.vars[j].numeric) ds.num[j] = std::move(num[j]);
      else ds.chr[j] = std::move(chr[j]);
    }
  return ds;
}

}  // namespace

DataSet parse_csv(std::string_view text, const std::string &file, std::string_view meta_text,
                  const std::string &meta_file, unsigned threads, NameRule names) {
  return parse_csv_impl<true>(text, file, meta_text, meta_file, threads, names);
}

DataSet describe_csv(std::string_view text, const std::string &file, std::string_view meta_text,
                     const std::string &meta_file, NameRule names) {
  return parse_csv_impl<false>(text, file, meta_text, meta_file, 0, names);
}

namespace {

// A file's text for the time of one parse. Only regular files are read: the file is opened
// without blocking (a FIFO would wait for a writer for ever) and checked before it is read.
//
// The file is mapped, never copied: its pages are touched only where the parse reads the mapping.
// A file of several megabytes whose values are kept (READERS above 1) is read by several threads
// a chunk at a time into a few reused blocks (ReadBlocks), each counting the chunk's record ends
// while it is in cache (ChunkCounts); a body of plain numbers is then read again piece by piece
// into those blocks and parsed there (FileSource), so that the mapping's pages, which would stay
// in the process while it is mapped, are hardly touched; any other text is read from the
// mapping. A file that cannot be mapped is read into a block on huge pages.
class FileText {
public:
  explicit FileText(const std::string &path, unsigned readers = 1) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return;
    if (!S_ISREG(st.st_mode)) {
      not_regular_ = true;
      return;
    }
    stamp_ = FileIdentity::of(st);
    size_ = size_t(st.st_size);
    ok_ = true;
    if (size_ == 0) return;
    const size_t nt = size_ >= kParallelBytes && readers != 1 ? reading_threads(size_, readers) : 1;
    void *p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p != MAP_FAILED) {
      guard_.emplace(p, size_);
      if (!guard_->guarded()) {
        guard_.reset();
        ::munmap(p, size_);
        p = MAP_FAILED;
      }
    }
    if (p == MAP_FAILED) {
      // Read into a block instead: one that cannot be had is out of memory.
      if (!read_on_threads(std::max<size_t>(nt, 1)) && ok_) {
        ok_ = false;
        out_of_memory_ = true;
      }
      return;
    }
    ::madvise(p, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const char *>(p);
    mapped_ = true;
    if (nt >= 2) count_on_threads(nt);
  }
  ~FileText() {
    if (guard_) guard_->release();
    if (data_ && !mapped_) big_unmap(const_cast<char *>(data_), size_);
    // A large file's pages are unmapped on another thread (the reading thread goes on with the
    // step): unmapping 100 MB of a file's pages takes milliseconds.
    if (data_ && mapped_ && size_ >= kBigBlock) try {
        TaskThread([p = const_cast<char *>(data_), n = size_] { ::munmap(p, n); }).detach();
        data_ = nullptr;
      } catch (...) {
      }
    if (data_ && mapped_) ::munmap(const_cast<char *>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  FileText(const FileText &) = delete;
  FileText &operator=(const FileText &) = delete;
  bool ok() const { return ok_; }
  bool exists() const { return fd_ >= 0; }
  bool not_regular() const { return not_regular_; }
  // Not read for want of the memory to hold it (size() bytes).
  bool out_of_memory() const { return out_of_memory_; }
  size_t size() const { return size_; }
  std::string_view text() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }
  const FileIdentity &stamp() const { return stamp_; }
  // The record ends counted as the file was read, or null.
  const ChunkCounts *counts() const { return counts_.ends.empty() ? nullptr : &counts_; }
  // Throws the reason the file cannot be read.
  [[noreturn]] void fail(const std::string &path, const char *what) const {
    throw DataError(
        path, 0, std::string(what) + (not_regular_ ? " is not a regular file" : " cannot be read"));
  }
  // Throws when the file changed while it was read: cut short under its mapping, or no longer
  // of the size and time it had when the reading began (another version copied over it), so
  // that what was read of it is not taken for its data.
  void check_unchanged(const std::string &path, const char *what) const {
    struct stat st;
    const bool changed = ok_ && ((guard_ && guard_->cut()) || ::fstat(fd_, &st) != 0 ||
                                 !(FileIdentity::of(st) == stamp_));
    if (changed)
      throw DataError(path, 0,
                      std::string(what) + " was changed while it was read (cut short, or "
                                          "another version copied over it); run the step again");
  }

private:
  // The chunks of the file, CHUNK bytes each (the last one shorter), for NT threads: a huge
  // page each when there are four a thread at least (then no two threads fault one huge page of
  // a block at once), else four a thread in 64 KiB units.
  size_t chunk_size(size_t nt) const {
    constexpr size_t kUnit = size_t(64) << 10;
    return std::min(kHugePage, std::max(kUnit, (size_ / (4 * nt) + kUnit - 1) / kUnit * kUnit));
  }

  // Reads the file on NT threads a chunk at a time, into WHOLE (a block of its size) when not
  // null, else each thread into a block of blocks_ that it reuses from chunk to chunk, and
  // counts each chunk's record ends (counts_, when every chunk was read: a thread that has no
  // block leaves its chunks to the others). False (ok_ unset) when a read fails or the file
  // ends before its size.
  bool read_chunks(size_t nt, char *whole) {
    const size_t chunk = chunk_size(nt), nchunk = (size_ + chunk - 1) / chunk;
    std::vector<size_t> ends(nchunk);
    std::vector<uint8_t> quote(nchunk);
    std::atomic<size_t> next{0}, counted{0};
    std::atomic<bool> failed{false};
    auto take = [&] {
      std::optional<ReadBlocks::Lease> lease;
      if (!whole && !lease.emplace(blocks_).block.p) return;
      for (size_t k; !failed.load(std::memory_order_relaxed) && (k = next.fetch_add(1)) < nchunk;) {
        char *const to = whole ? whole + k * chunk : lease->block.p;
        const size_t len = std::min(chunk, size_ - k * chunk);
        if (!read_fully(fd_, to, len, k * chunk)) {
          failed = true;
          return;
        }
        bool q = false;
        ends[k] = count_record_ends(to, to + len, q);
        quote[k] = q;
        counted.fetch_add(1, std::memory_order_relaxed);
      }
    };
    run_on_threads(nt, take);
    if (failed) {
      ok_ = false;
      return false;
    }
    if (counted.load() == nchunk) {
      counts_.size = size_;
      counts_.chunk = chunk;
      counts_.ends = std::move(ends);
      counts_.quote = std::move(quote);
    }
    return true;
  }

  // Counts the mapped file's record ends on NT threads (read_chunks into blocks); without
  // counts (the parse then counts on the mapping) when no block can be had.
  void count_on_threads(size_t nt) {
    if (!read_chunks(nt, nullptr) || counts_.ends.empty()) return;
    counts_.base = data_;
    source_.fd = fd_;
    source_.blocks = &blocks_;
    counts_.source = &source_;
  }

  // Reads the file on NT threads into a block of its size: true when read; false with ok_ when
  // no block can be had, or without it when the file cannot be read.
  bool read_on_threads(size_t nt) {
    char *buf = static_cast<char *>(big_map(size_, true));
    if (!buf) return false;
    if (!read_chunks(nt, buf)) {
      big_unmap(buf, size_);
      return false;
    }
    data_ = buf;
    counts_.base = buf;
    return true;
  }

  int fd_ = -1;
  const char *data_ = nullptr;
  size_t size_ = 0;
  FileIdentity stamp_;
  bool ok_ = false, not_regular_ = false, mapped_ = false, out_of_memory_ = false;
  std::optional<MappedRead> guard_;  // while the file is read from its mapping
  ChunkCounts counts_;
  ReadBlocks blocks_;
  FileSource source_;
};

}  // namespace

std::string metadata_path(const std::string &path, const std::vector<std::string> *entries) {
  if (path.size() <= 4 || !names_equal(std::string_view(path).substr(path.size() - 4), ".csv")) return {};
  std::filesystem::path exact(path.substr(0, path.size() - 4) + ".meta.csv");
  const std::string want = upper(exact.filename().string());
  auto found = [&](const std::string &name) {
    return exact.parent_path().empty() ? name : (exact.parent_path() / name).string();
  };
  if (entries) {
    const std::string exact_name = exact.filename().string();
    if (std::find(entries->begin(), entries->end(), exact_name) != entries->end())
      return exact.string();
    // upper(name) == want, without making the upper-case name of every entry.
    auto same = [&want](const std::string &name) {
      if (name.size() != want.size()) return false;
      for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i];
        if (c != want[i]) return false;
      }
      return true;
    };
    for (const std::string &name : *entries)
      if (same(name)) return found(name);
    return exact.string();
  }
  std::error_code ec;
  if (std::filesystem::exists(exact, ec)) return exact.string();
  std::filesystem::path dir = exact.parent_path().empty() ? "." : exact.parent_path();
  // folder_entries, not a directory_iterator, whose advance may not throw (want of memory there
  // would end the process).
  std::vector<std::string> names;
  if (folder_entries(dir, names))
    for (const std::string &name : names)
      if (upper(name) == want) return found(name);
  return exact.string();
}

namespace {

// PARSE(text, file, meta text, meta file, counts): the file at PATH (read on READERS threads,
// see FileText) and its metadata file.
template <class Parse>
DataSet read_with(const std::string &path, const std::string &meta_path, unsigned readers,
                  Parse parse) {
  FileText f(path, readers);
  if (f.out_of_memory()) throw OutOfMemory(f.size());
  if (!f.ok()) f.fail(path, "the file");
  std::optional<FileText> m;
  if (!meta_path.empty()) {
    m.emplace(meta_path);
    if (m->out_of_memory()) throw OutOfMemory(m->size());
    if (!m->ok()) {
      if (m->exists() || m->not_regular()) m->fail(meta_path, "the metadata file");
      m.reset();
    }
  }
  if (read_csv_between_count_and_parse) read_csv_between_count_and_parse(path);
  // A file changed while it was read is reported, not what was read of it (which may have
  // failed to parse because of the change).
  auto unchanged = [&] {
    f.check_unchanged(path, "the file");
    if (m) m->check_unchanged(meta_path, "the metadata file");
  };
  DataSet ds;
  try {
    ds = parse(f.text(), path, m ? m->text() : std::string_view(), meta_path, f.counts());
  } catch (...) {
    unchanged();
    throw;
  }
  unchanged();
  ds.stamp = f.stamp();
  if (m) ds.meta_stamp = m->stamp();
  return ds;
}

}  // namespace

void (*read_csv_between_count_and_parse)(const std::string &path) = nullptr;

DataSet read_csv(const std::string &path, unsigned threads, NameRule names) {
  return read_csv_with(path, metadata_path(path), threads, names);
}

DataSet read_csv_with(const std::string &path, const std::string &meta_path, unsigned threads,
                      NameRule names) {
  return read_with(
      path, meta_path, threads,
      [threads, names](std::string_view text, const std::string &file, std::string_view meta,
                       const std::string &meta_file, const ChunkCounts *counts) {
        return parse_csv_impl<true>(text, file, meta, meta_file, threads, names, counts);
      });
}

DataSet describe_csv_file(const std::string &path, NameRule names) {
  return describe_csv_file_with(path, metadata_path(path), names);
}

DataSet describe_csv_file_with(const std::string &path, const std::string &meta_path,
                               NameRule names) {
  return read_with(path, meta_path, 1,
                   [names](std::string_view text, const std::string &file, std::string_view meta,
                           const std::string &meta_file, const ChunkCounts *) {
                     return describe_csv(text, file, meta, meta_file, names);
                   });
}

}  // namespace stathost::data
