// An EFFECT statement node as a grammar would deliver it: the name in slot 1 (a text chain),
// the type in slot 2, and the slots and switches each test sets.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "design/levels/zlevel.h"
#include "host/zstmt.h"

struct EffNode {
  ZStmtNode node{};
  ZStmtSlot slots[26]{};
  std::vector<uint8_t> chain;
  std::deque<std::vector<int32_t>> lists;
  std::deque<std::vector<double>> dlists;
  std::deque<std::vector<uint8_t>> texts;
  EffNode(const std::string &name, int type) {
    std::memcpy(node.name, "EFFECT  ", 8);
    node.nslots = 25;
    node.slots = slots;
    chain.assign(sizeof(ZTextChain) + name.size() + 2, 0);
    auto *c = reinterpret_cast<ZTextChain *>(chain.data());
    c->last = 0;
    c->texts[0] = uint8_t(name.size());
    std::memcpy(c->texts + 1, name.data(), name.size());
    slots[1].set = ZSLOT_VALUE;
    slots[1].ptr = c;
    num(2, type);
  }
  // Slot K: a list of variable numbers, a number, a list of doubles, a text.
  void list(int k, std::vector<int32_t> v) {
    lists.push_back(std::move(v));
    slots[k].set = ZSLOT_LIST;
    slots[k].value.list.count = int32_t(lists.back().size());
    slots[k].ptr = lists.back().data();
  }
  void num(int k, double v) {
    slots[k].set = ZSLOT_VALUE;
    slots[k].value.num = v;
  }
  void dlist(int k, std::vector<double> v) {
    dlists.push_back(std::move(v));
    slots[k].set = ZSLOT_LIST;
    slots[k].value.list.count = int32_t(dlists.back().size());
    slots[k].ptr = dlists.back().data();
  }
  void text(int k, const std::string &t) {
    texts.emplace_back(2 + t.size() + 1, 0);
    auto &b = texts.back();
    b[0] = uint8_t(t.size());
    std::memcpy(b.data() + 2, t.data(), t.size());
    slots[k].set = ZSLOT_VALUE;
    slots[k].ptr = b.data();
  }
  void sw(int k) { node.sw[k / 8] |= uint8_t(0x80u >> (k % 8)); }
  void separator(const std::string &t) {
    sw(4);
    text(14, t);
  }
};
