// A small fake of the host toolkit for the random-number library's tests: a kernel object with
// a name-value registry, a log object that records lines and statuses, a controllable clock and
// processor record, and the macro-variable services, on top of the test host.
#pragma once

#include <cpuid.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "host/zkernel.h"
#include "host/zsvc_core.h"
#include "rng/zrnghost.h"
#include "tests/support/testhost.h"

// RDRAND: CPUID leaf 1, ECX bit 30 (the builtin's feature names differ between compilers).
inline bool cpu_has_rdrand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The builtin returns 0 when the processor has no leaf 1, so the feature bit is then not looked
  // at and the answer is false.
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 30)) != 0;
}

// One status call, its arguments sorted by kind as RngFake::log_status decodes them. Order holds
// within each vector but not between them: for "diwii" ints receives the second, fourth and fifth
// arguments.
struct RngLogStatus {
  int level;
  uint32_t status;
  std::vector<uint64_t> ints;    // integer and pointer arguments, in order
  std::vector<double> doubles;   // double arguments, in order
  std::vector<std::u16string> names;   // UTF-16 name arguments
  std::vector<std::string> texts;      // 8-bit text arguments
};

// Stands in for the host by filling its function slots with the static functions below. These
// receive no object pointer, so they reach the test's settings and records through self(); keep
// only one RngFake alive at a time.
class RngFake {
public:
  using Value = std::variant<double, int64_t, std::u16string>;

  RngFake() {
    // The tables are handed out as raw addresses further down, so neither vector may be resized
    // after construction.
    kernel_.assign(ZK_NSLOTS, 0);
    log_.assign(16, 0);
    kernel_[ZK_THREAD_CURRENT] = reinterpret_cast<uint64_t>(&thread_current);
    kernel_[ZK_NV_FLAG] = reinterpret_cast<uint64_t>(&nv_flag);
    kernel_[ZK_NV_GET] = reinterpret_cast<uint64_t>(&nv_get);
    kernel_[ZK_NV_SET] = reinterpret_cast<uint64_t>(&nv_set);
    kernel_[ZK_LOG] = reinterpret_cast<uint64_t>(log_.data());
    kernel_[ZK_SYSTEM_QUERY] = reinterpret_cast<uint64_t>(&sys_query);
    log_[ZLOG_PRINT] = reinterpret_cast<uint64_t>(&log_print);
    log_[ZLOG_STATUS] = reinterpret_cast<uint64_t>(&log_status);
    host_.ctx()->slot[ZHC_KERNEL] = reinterpret_cast<uint64_t>(kernel_.data());
    zhostinstall(host_.ctx(), nullptr);
    host_.set(vxStringPrintf_V, vxStringPrintf_S, reinterpret_cast<void *>(&string_printf));
    host_.set(vxMacroScopeGet_V, vxMacroScopeGet_S, reinterpret_cast<void *>(&macro_scope));
    host_.set(vxMacroSet_V, vxMacroSet_S, reinterpret_cast<void *>(&macro_set));
    self() = this;
  }
  ~RngFake() { self() = nullptr; }

  // Without a log object nothing is logged.
  void drop_log() { kernel_[ZK_LOG] = 0; }

  // Names are folded to upper case here and in get(), so lookups ignore ASCII case. A second set
  // of the same name replaces both the value and its type.
  void set(const std::u16string &name, Value v) { registry[upper(name)] = std::move(v); }
  const Value *get(const std::u16string &name) {
    auto it = registry.find(upper(name));
    return it == registry.end() ? nullptr : &it->second;
  }

  // Keys must be upper case; an entry put in directly under a lower-case name is never found by
  // get().
  std::map<std::u16string, Value> registry;
  std::vector<RngLogStatus> statuses;
  std::vector<std::string> lines;          // formatted lines of the print method
  std::map<std::string, std::string> macros;
  double clock = 1000.0;                   // seconds; each reading adds clock_step
  double clock_step = 1e-6;
  long clock_reads = 0;
  uint64_t query8_word5 = 0x5555;
  // Starts as the real processor's answer. A test may change it to alter what the processor record
  // reports; the hardware itself is unaffected.
  bool rdrand = cpu_has_rdrand();
  // Counts fetches, including those that find no value or the wrong type.
  int nv_gets = 0;
  uint32_t status_result = 0;   // what the log's status method answers

  // Statuses issued with CODE.
  std::vector<RngLogStatus> issued(uint32_t code) const {
    std::vector<RngLogStatus> r;
    for (const auto &s : statuses)
      if (s.status == code) r.push_back(s);
    return r;
  }

  TestHost &host() { return host_; }

private:
  TestHost host_;
  std::vector<uint64_t> kernel_;
  std::vector<uint64_t> log_;

  // The function-local static gives every callback the same pointer. It is null before the first
  // construction and after destruction, and the callbacks use it unchecked.
  static RngFake *&self() {
    static RngFake *p = nullptr;
    return p;
  }
  static std::u16string upper(std::u16string s) {
    for (auto &c : s)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
  }
  // Lengths count UTF-16 units, and a length of 0 or less means the name is NUL-terminated.
  static std::u16string name_of(const char16_t *name, int64_t length) {
    if (length <= 0) return std::u16string(name);
    return std::u16string(name, static_cast<size_t>(length));
  }
  // Keeps the low byte of each unit, so only ASCII text comes through unchanged.
  static std::string narrow(const std::u16string &s) {
    std::string r;
    for (char16_t c : s) r += static_cast<char>(c);
    return r;
  }

  static int thread_word;
  static void *thread_current(uint64_t *) { return &thread_word; }
  static uint64_t nv_flag(uint64_t *, const char16_t *name, int64_t length) {
    return self()->get(name_of(name, length)) ? 1 : 0;
  }
  static uint32_t nv_get(uint64_t *, const char16_t *name, int64_t length, int type, void *value,
                         int64_t *size) {
    ++self()->nv_gets;
    const Value *v = self()->get(name_of(name, length));
    if (!v) return ZST_NV_ABSENT;
    if (type == ZNV_TEXT) {
      const auto *t = std::get_if<std::u16string>(v);
      if (!t) return ZST_NV_TYPE;
      // Sizes are in bytes: *size brings the buffer's capacity in and takes the copied length out.
      // Longer text is cut to whole units and still succeeds: "ABCD" is 8 bytes, and a capacity of
      // 7 yields 6 bytes, "ABC". No terminator is added.
      int64_t n = static_cast<int64_t>(t->size()) * 2;
      if (n > *size) n = *size & ~int64_t{1};
      std::memcpy(value, t->data(), static_cast<size_t>(n));
      *size = n;
      return 0;
    }
    // A double can be read from any stored type: integers are converted and text is parsed.
    if (type == ZNV_DOUBLE) {
      double d;
      if (auto *p = std::get_if<double>(v)) d = *p;
      else if (auto *q = std::get_if<int64_t>(v)) d = static_cast<double>(*q);
      else {
        std::string t = narrow(std::get<std::u16string>(*v));
        char *end;
        d = std::strtod(t.c_str(), &end);
        // Only text with no leading number is a type error; "12abc" reads as 12.
        if (end == t.c_str()) return ZST_NV_TYPE;
      }
      std::memcpy(value, &d, 8);
      return 0;
    }
    // Other requested types accept a stored integer only; doubles and text are not converted.
    if (auto *q = std::get_if<int64_t>(v)) {
      std::memcpy(value, q, 8);
      return 0;
    }
    return ZST_NV_TYPE;
  }
  static uint32_t nv_set(uint64_t *, const char16_t *name, int64_t length, int, int type,
                         const void *value, int64_t size, int64_t, int64_t) {
    Value v;
    // The size is in bytes, hence the halving to UTF-16 units. It is ignored for numbers, and any
    // type other than text or ZNV_INT64 is read as a double.
    if (type == ZNV_TEXT)
      v = std::u16string(static_cast<const char16_t *>(value), static_cast<size_t>(size / 2));
    else if (type == ZNV_INT64)
      v = *static_cast<const int64_t *>(value);
    else
      v = *static_cast<const double *>(value);
    self()->set(name_of(name, length), v);
    return 0;
  }
  static uint32_t sys_query(uint32_t item, void *answer, uint32_t flags) {
    RngFake *f = self();
    if (item == 16 && flags == 0x10800000u) {
      ++f->clock_reads;
      // The step is added before the answer, so with the defaults the first reading is 1000.000001
      // and successive readings differ by clock_step.
      f->clock += f->clock_step;
      double t[2] = {f->clock, 0.0};
      std::memcpy(answer, t, sizeof t);
    } else if (item == 16 && flags == 0x10200000u) {
      // The caller receives only a pointer to this record, so it must outlive the call. Each query
      // clears and refills the same object.
      static rnghost::CpuIdRecord rec;
      rec = {};
      rec.leaf1ecx = f->rdrand ? (1u << 30) : 0;
      static_cast<rnghost::SysInfoBlock *>(answer)->cpuid = &rec;
    } else if (item == 8) {
      // Only word 5 is written, so the caller's buffer must hold at least six 64-bit words and the
      // others keep their contents.
      static_cast<uint64_t *>(answer)[5] = f->query8_word5;
    }
    return 0;
  }
  static uint32_t log_print(void *, int, const char16_t *format, int64_t, va_list *args) {
    char buf[512];
    std::string fmt = narrow(format);
    va_list ap;
    // Working on a copy leaves the caller's argument list where it was. Lines longer than 511
    // characters are cut by the buffer.
    va_copy(ap, *args);
    std::vsnprintf(buf, sizeof buf, fmt.c_str(), ap);
    va_end(ap);
    self()->lines.emplace_back(buf);
    return 0;
  }
  // Argument kinds per status: d double, i integer, w UTF-16 name, t 8-bit text.
  static const char *kinds(uint32_t status) {
    // Each string must match the issuing call's arguments in order and type, because va_arg cannot
    // check them. Add a status here before testing its arguments; an unlisted one is recorded with
    // none.
    switch (status) {
    case 0x8c7fe817: return "dw";
    case 0x8c7fe818: return "diwii";
    case 0x8c7fe819: return "did";
    case 0x8c7fe81a: return "dw";
    case 0x8c7fe81b: return "diw";
    case 0x8c7fe81c: return "iiw";
    case 0x8c7fe828: return "t";
    case 0x8c7fe829: return "tii";
    case 0x8c7fe82a: return "tiiii";
    case 0x8c7fe851: return "t";
    case 0x8c7fe852: return "ti";
    case 0x8c7fe85b: return "id";
    case 0x8c7fe8c8: return "iwiwii";
    case 0x8c7fe8c9: return "iwiw";
    case 0x8c7fe8ca: return "iw";
    default: return "";
    }
  }
  static uint32_t log_status(void *, int level, uint32_t status, va_list *args) {
    RngLogStatus s{level, status, {}, {}, {}, {}};
    va_list ap;
    va_copy(ap, *args);
    for (const char *k = kinds(status); *k; ++k) {
      switch (*k) {
      case 'd': s.doubles.push_back(va_arg(ap, double)); break;
      // Integers and pointers alike are taken as 64-bit arguments.
      case 'i': s.ints.push_back(va_arg(ap, uint64_t)); break;
      case 'w': s.names.emplace_back(va_arg(ap, const char16_t *)); break;
      case 't': s.texts.emplace_back(va_arg(ap, const char *)); break;
      }
    }
    va_end(ap);
    self()->statuses.push_back(std::move(s));
    // The status is recorded whatever its level and whatever answer the test has chosen.
    return self()->status_result;
  }
  static int string_printf(char *buffer, int size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had; this returns what was stored. Ten
    // characters into a size of 8 store 7 and a NUL, and the result is 7.
    return n < size ? n : size - 1;
  }
  static int scope_word;
  static void *macro_scope(void *, void *) { return &scope_word; }
  static int macro_set(void *scope, const char *name, int length, const char *value,
                       int value_length, int kind, int64_t) {
    // Accepts only the scope handed out by macro_scope together with kind 70; otherwise it returns
    // -1 and macros stays unchanged.
    if (scope != &scope_word || kind != 70) return -1;
    self()->macros[std::string(name, static_cast<size_t>(length))] =
        std::string(value, static_cast<size_t>(value_length));
    return 0;
  }
};

// Only the addresses of these two words matter, as recognisable handles. Defining them inline lets
// several test sources include this header and share one object each.
inline int RngFake::thread_word = 0;
inline int RngFake::scope_word = 0;
