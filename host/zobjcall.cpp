// zobjcall: method dispatch through an output object's class chain.
#include "host/zobj.h"

// Starts at cls, or the object's own class when cls is null, and climbs the parents; the first id
// match wins, so subclasses override.
int32_t zobjcall(ZOutHandle *object, ZOutClass *cls, uint32_t id, uint64_t count,
                 ZOutAttr *attrs) {
  for (ZOutClass *c = cls ? cls : object->cls; c; c = c->parent) {
    if (!c->buckets) continue;
    for (ZOutEntry *e = c->buckets[id & c->mask]; e; e = e->next) {
      if (e->id == id) return e->method->fn(object, e->data, e->method->context, count, attrs);
    }
  }
  return static_cast<int32_t>(ZOS_NOMETHOD);
}
