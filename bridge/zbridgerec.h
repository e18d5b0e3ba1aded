// What the stand-in bridge records of every hand-over, for tests: read through the exported
// myrlmrbr_record after dlopen; myrlmrbr_control sets the results its entry and its STORE
// request return.
#pragma once

#include <cstdint>

#include "host/zbridge.h"

struct ZBridgeItem {
  int64_t code;         // item code of slot 5
  const void *pointer;
};

struct ZBridgeRecord {
  int32_t entries;                  // times the entry ran
  ZBridgeContext *context;          // the context of the last entry
  int32_t calls[ZBRIDGE_NSLOTS];    // calls per function-table slot
  int64_t lastrequest;              // request of the last slot-1 call
  int32_t nitems;
  ZBridgeItem items[64];            // slot-5 hand-overs, in order
  int32_t ntexts;                   // statement texts seen by the STORE request
  char texts[4096];                 // those texts, one after another, each ending with a newline
  int32_t ncolmeans;                // the column means of the last item 13 (one per design column
  double colmeans[64];              // of the request's design, at most 64), copied at the hand-over
};

extern "C" {
using ZBridgeRecordFn = const ZBridgeRecord *(*)();
using ZBridgeControlFn = void (*)(int entryrc, int storerc);
}
