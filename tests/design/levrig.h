// The design-building rig of the levelization tests and benchmarks on the real host: a design
// built by zdesignbuild from MODEL statement nodes over an open data set, and its levelization
// request.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "design/levels/zlev.h"
#include "design/zdesignbuild.h"
#include "host/zsvc_core.h"
#include "host/zsvc_data.h"
#include "stathost/core/host.h"

// One effect of the MODEL statement: positions in the numeric and CLASS lists.
struct Eff {
  std::string name;
  std::vector<int32_t> cont, crossed, nested;
};

struct LevRig {
  int32_t varnum(const char *name) {
    int32_t v = 0;
    vxDsVarFind(reader, name, int64_t(std::strlen(name)), &v, 0);
    return v;
  }
  // Builds the design of the effects over the numeric and CLASS variables named, with the
  // response RESPONSE (may be empty); false when the build fails.
  bool build(stathost::Host &host, const std::vector<std::string> &numeric, const std::vector<std::string> &cls,
             const std::vector<Eff> &effs, const std::string &response, bool noint = false, bool coded = false) {
    for (auto &n : numeric) numlist.push_back(varnum(n.c_str()));
    for (auto &n : cls) clslist.push_back(varnum(n.c_str()));
    auto list = [](ZStmtSlot &s, std::vector<int32_t> &l) {
      s.set = ZSLOT_LIST;
      s.value.list.count = int32_t(l.size());
      s.ptr = l.data();
    };
    list(headslots[1], numlist);
    list(headslots[2], clslist);
    head.nslots = 3;
    head.slots = headslots;
    parse.head = &head;
    host.proc_record()[ZPROCREC_PARSER] = reinterpret_cast<uint64_t>(&parse);
    effects = effs;
    model.resize(effs.size());
    for (size_t i = 0; i < effs.size(); ++i) {
      ZModelEffect &m = model[i];
      m = ZModelEffect{};
      m.name = const_cast<char *>(effects[i].name.c_str());
      m.namelen = int32_t(effects[i].name.size());
      auto put = [](ZEffPosList &l, std::vector<int32_t> &v) { l.count = l.capacity = int32_t(v.size()), l.pos = v.data(); };
      put(m.cont, effects[i].cont);
      put(m.crossed, effects[i].crossed);
      put(m.nested, effects[i].nested);
      m.next = i + 1 < effs.size() ? &model[i + 1] : nullptr;
      ptrs.push_back(&model[i]);
    }
    modelslots[3].set = ZSLOT_LIST;
    modelslots[3].value.list.count = int32_t(effs.size());
    modelslots[3].ptr = ptrs.data();
    std::memcpy(modelnode.name, "MODEL   ", 8);
    modelnode.nslots = 3;
    modelnode.slots = modelslots;
    d = static_cast<ZDesign *>(zdesmemget(zmainpool(), sizeof(ZDesign), 0x3006));
    d->flagsB = flagsB;
    if (zdesignbuild(d, reader, 1, 2, &modelnode, 3, noint, coded) != 0) return false;
    req = static_cast<ZLevRequest *>(zdesmemget(zmainpool(), sizeof(ZLevRequest), 0x3006));
    req->holder = static_cast<ZReaderHolder *>(zdesmemget(zmainpool(), sizeof(ZReaderHolder), 0x3006));
    req->holder->reader = reader;
    req->holder->pool = zmainpool();
    req->design = d;
    if (!response.empty()) {
      req->responses = static_cast<ZClassVar *>(zdesmemget(zmainpool(), sizeof(ZClassVar), 0x3006));
      if (vxVarDescGet(reader, varnum(response.c_str()), &req->responses[0].desc) != 0) return false;
      req->nresponses = 1;
    }
    return true;
  }

  ZDsReader *reader = nullptr;
  uint8_t flagsB = 0;          // the design's flags B before the build
  ZDesign *d = nullptr;
  ZLevRequest *req = nullptr;
  ZParseContext parse{};
  ZStmtNode head{}, modelnode{};
  ZStmtSlot headslots[4]{}, modelslots[4]{};
  std::vector<int32_t> numlist, clslist;
  std::vector<Eff> effects;
  std::vector<ZModelEffect> model;
  std::vector<ZModelEffect *> ptrs;
};
