// zdsnextobs: the next observation of a side data set read in order.
#include "core/datapass/zdsnextobs.h"

#include <cstring>

#include "host/zsvc_data.h"

int zdsnextobs(ZDsReader *reader) {
  ZObsReadRequest rq;
  std::memset(&rq, 0, sizeof rq);
  rq.reader = reader;
  if (reader->flags & 0x01 || !reader->methods) {
    vxDsOpen(&rq);
    return reader->current2 != nullptr || reader->current != nullptr;
  }
  rq.code = ZDSREQ_NEXT;
  int status = reader->methods[0](&rq);
  reader->status = uint32_t(status);
  if (status != 0) return 0;
  reader->current = rq.obs;
  return reader->current != nullptr;
}
