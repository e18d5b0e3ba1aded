// zobjattr, zobjrelease: an output object's own attribute and release entries, called
// directly through its class record rather than by method number.
#include "host/zobj.h"

int32_t zobjattr(ZOutHandle *object, uint32_t code, uint64_t count, ZOutAttr *attrs) {
  ZOutClass *c = object->cls;
  return c->attrentry->fn(object, c->attrdata, code, count, attrs);
}

int32_t zobjrelease(ZOutHandle *object) {
  ZOutClass *c = object->cls;
  return c->relentry->fn(object, c->reldata, ZOE_RELEASE, 0, nullptr);
}
