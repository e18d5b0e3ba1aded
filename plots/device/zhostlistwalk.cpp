// zhostlistwalk: frees a host task list. The walk runs in statement section 24 of the current
// procedure; every item's buffer (kinds "F", "G", "V" and "Z") is freed, items of kinds "D"
// and "M" take two places, and each block goes back to the list's pool; the head is cleared.
#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "host/zsvc_parse.h"
#include "plots/device/zgdev.h"

void zhostlistwalk(ZHostList *list) {
  vxStmtSectionBegin(vxProcCurrentGet(), 24, 1);
  ZPool *pool = list->pool;
  for (ZHostListBlock *b = list->head; b;) {
    for (uint32_t i = 0; i < b->count; i++) {
      ZHostListPlace &p = b->places[i];
      switch (p.kind) {
      case 'F': case 'G': case 'V': case 'Z':
        if (p.buffer) zpoolfree(pool, p.buffer);
        p.buffer = nullptr;
        break;
      case 'D': case 'M':
        i++;
        break;
      default:
        break;
      }
    }
    ZHostListBlock *next = b->next;
    zpoolfree(pool, b);
    b = next;
  }
  list->head = nullptr;
}
