// Test fixture: an output system driven the way the module drives it, through zobjcall with
// attribute records, with host strings of its own.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/zobj.h"
#include "stathost/output/objects.h"

namespace outtest {

using namespace stathost::output;

// Handles are the addresses of the stored strings. A deque's push_back leaves its existing
// elements where they are, so handles given out earlier stay valid for the life of the store; a
// vector would move its strings when it grows. Equal texts stored twice get two different handles.
class Strings {
public:
  uint64_t make(const std::string &s) {
    store_.push_back(s);
    return reinterpret_cast<uint64_t>(&store_.back());
  }
  // Compares addresses and doesn't dereference h, so zero or a handle made elsewhere gives nullopt
  // instead of a stray read.
  std::optional<std::string> text(uint64_t h) const {
    for (const auto &s : store_)
      if (reinterpret_cast<uint64_t>(&s) == h) return s;
    return std::nullopt;
  }

private:
  std::deque<std::string> store_;
};

// Builds attribute arrays; host strings come from MAKE (a Strings store of the test's own or
// the real host's strings).
class Attrs {
public:
  using MakeString = std::function<void *(const std::string &)>;
  explicit Attrs(MakeString make) : make_(std::move(make)) {}
  // The lambda holds s by reference: the store must outlive this builder and the handles put into
  // its records.
  explicit Attrs(Strings &s)
      : make_([&s](const std::string &t) { return reinterpret_cast<void *>(s.make(t)); }) {}
  Attrs &text(uint16_t k, const char *t) {
    ZOutAttr a;
    zattrtext(&a, k, t, std::char_traits<char>::length(t));
    return add(a);
  }
  Attrs &str(uint16_t k, const std::string &t) {
    ZOutAttr a;
    zattrstr(&a, k, make_(t));
    return add(a);
  }
  // Passes a null handle without calling make_, which differs from str(k, ""), where a handle to
  // an empty string is made.
  Attrs &nullstr(uint16_t k) {
    ZOutAttr a;
    zattrstr(&a, k, nullptr);
    return add(a);
  }
  Attrs &i(uint16_t k, int64_t x) {
    ZOutAttr a;
    zattrint(&a, k, x);
    return add(a);
  }
  Attrs &i32(uint16_t k, int32_t x) {
    ZOutAttr a;
    zattrint32(&a, k, x);
    return add(a);
  }
  Attrs &d(uint16_t k, double x) {
    ZOutAttr a;
    zattrdouble(&a, k, x);
    return add(a);
  }
  Attrs &b(uint16_t k, bool x) {
    ZOutAttr a;
    zattrbool(&a, k, x);
    return add(a);
  }
  Attrs &c(uint16_t k, char x) {
    ZOutAttr a;
    zattrchar(&a, k, x);
    return add(a);
  }
  Attrs &h(uint16_t k, const void *x) {
    ZOutAttr a;
    zattrhandle(&a, k, x);
    return add(a);
  }
  Attrs &addr(uint16_t k, uint8_t type, const void *p) {
    ZOutAttr a;
    zattraddr(&a, k, type, p);
    return add(a);
  }
  Attrs &list(uint16_t k, uint8_t type, uint64_t n, const void *p) {
    ZOutAttr a;
    zattrclear(&a);
    a.key = k;
    a.type = type;
    a.len = n;
    a.text = p;
    return add(a);
  }
  Attrs &zero() {
    ZOutAttr a;
    zattrclear(&a);
    return add(a);
  }
  // A dynamic variable or property: key 311 name, key 287 value.
  Attrs &prop(const std::string &name, const std::string &value) {
    // Appends two records, so whatever follows in the chain sits two places further on.
    return str(ZOK_PROPNAME, name).str(ZOK_VALUE, value);
  }
  // Points into the vector: a later append may reallocate it and leave the pointer dangling.
  ZOutAttr *data() { return v_.data(); }
  uint64_t n() const { return v_.size(); }
  ZOutAttr &operator[](size_t k) { return v_[k]; }
  // Sends the array to O as method METHOD.
  int32_t call(ZOutHandle *o, uint32_t method) {
    return zobjcall(o, nullptr, method, v_.size(), v_.empty() ? nullptr : v_.data());
  }

private:
  // Records keep the order of the chained calls, and the fixture relies on it when it reads
  // results back by index.
  Attrs &add(const ZOutAttr &a) {
    v_.push_back(a);
    return *this;
  }
  MakeString make_;
  std::vector<ZOutAttr> v_;
};

// Members are built in declaration order and destroyed in reverse. strings and warnings stand
// before sys so that its hooks, which reach them through this, find them alive for as long as sys
// exists.
struct OutputFixture : ::testing::Test {
  Strings strings;
  std::vector<std::string> warnings;
  OutputSystem sys{Catalogue::builtin(), OutputHooks{
                                             [this](uint64_t h) { return strings.text(h); },
                                             [this](const std::string &w) { warnings.push_back(w); },
                                             nullptr, nullptr, nullptr}};
  ZOutHandle *manager = nullptr;

  Attrs attrs() { return Attrs(strings); }
  // A negative status fails and is shown in hex, so -1 prints as ffffffff. The ASSERT returns from
  // ok() alone: the calling function carries on after a failure.
  void ok(int32_t st) { ASSERT_GE(st, 0) << std::hex << static_cast<uint32_t>(st); }
  int32_t call(ZOutHandle *o, uint32_t id, Attrs &a) { return zobjcall(o, nullptr, id, a.n(), a.data()); }
  int32_t call(ZOutHandle *o, uint32_t id) { return zobjcall(o, nullptr, id, 0, nullptr); }

  void open_manager() {
    Attrs a = attrs();
    a.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "manager").h(ZOK_NEWOBJ, nullptr)
        .b(ZOK_MANAGER, true).i(ZOK_MSGSET, 325);
    ok(call(sys.root(), vxOutObjectOpen, a));
    // The callee writes the new object into the array that was passed. Index 2 is the ZOK_NEWOBJ
    // record, after system (0) and kind (1); a record put before it would shift the index.
    manager = reinterpret_cast<ZOutHandle *>(a[2].value);
    ASSERT_NE(manager, nullptr);
  }
  // Opens a table (kind "data") on the manager.
  ZOutHandle *open_table(const std::string &name, const std::string &label) {
    Attrs a = attrs();
    a.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "data").h(ZOK_NEWOBJ, nullptr).i(ZOK_OPEN148, -1)
        .str(ZOK_NAME, name).str(ZOK_LABEL, label);
    // EXPECT, since ASSERT's bare return does not compile in a function returning a value. After a
    // failure the handle is still returned, whatever the record holds.
    EXPECT_GE(call(manager, vxOutObjectOpen, a), 0);
    return reinterpret_cast<ZOutHandle *>(a[2].value);
  }
  // Opens a factoid with the template PATH on the manager.
  ZOutHandle *open_factoid(const std::string &path) {
    Attrs a = attrs();
    a.text(ZOK_SYSTEM, "kwp").text(ZOK_KIND, "factoid").h(ZOK_NEWOBJ, nullptr)
        .str(ZOK_TEMPLATE, path);
    ok(call(manager, vxOutObjectOpen, a));
    return reinterpret_cast<ZOutHandle *>(a[2].value);
  }
  // An empty label or a zero textlen sends no record at all, so this helper can't pass either
  // value explicitly.
  void column(ZOutHandle *t, const std::string &name, int type, const void *storage,
              const std::string &label = "", int textlen = 0) {
    Attrs a = attrs();
    a.i(ZOK_COLTYPE, type).str(ZOK_NAME, name);
    if (!label.empty()) a.str(ZOK_LABEL, label);
    if (textlen) a.i(ZOK_TEXTLEN, textlen);
    a.addr(ZOK_STORAGE, ZOT_STORAGE, storage);
    ok(call(t, vxOutColumnDefine, a));
  }
  // Record 0 is the slot the bound object is read back from. The table follows as record 1, by
  // default under the same key, so only position tells the two ZOK_HANDLE records apart; key504
  // puts it under ZOK_BINDOBJ instead.
  ZOutHandle *bind(ZOutHandle *t, const std::string &path, bool key504 = false) {
    Attrs a = attrs();
    a.h(ZOK_HANDLE, nullptr);
    if (key504) a.h(ZOK_BINDOBJ, t);
    else a.h(ZOK_HANDLE, t);
    a.str(ZOK_TEMPLATE, path);
    EXPECT_GE(call(manager, vxOutTemplateBind, a), 0);
    return reinterpret_cast<ZOutHandle *>(a[0].value);
  }
  // Closes the table first, then releases the bound object through the manager. The release is
  // attempted even if the close fails.
  void close_release(ZOutHandle *t, ZOutHandle *bound) {
    ok(call(t, vxOutObjectClose));
    Attrs r = attrs();
    r.h(ZOK_HANDLE, bound);
    ok(call(manager, vxOutObjectRelease, r));
  }
};

}  // namespace outtest
