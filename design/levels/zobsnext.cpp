// Read-next, restart and selector routines of a levelization request.
#include <cstring>

#include "design/levels/zlev.h"
#include "host/zsvc_data.h"

namespace {

// Fills a data-set request block: the reader at its start, CODE at its code field, zeros else.
void dsrequest(uint8_t *block, ZDsReader *reader, uint32_t code) {
  std::memset(block, 0, ZDS_REQUEST_SIZE);
  std::memcpy(block, &reader, 8);
  std::memcpy(block + ZDS_REQUEST_CODE, &code, 4);
}

}  // namespace

// zobsnext: makes the reader's next observation current through its own read method (or the
// host's request service when the reader asks for it); 1 when one is current afterwards.
int zobsnext(ZLevRequest *req) {
  ZReaderHolder *holder = req ? req->holder : nullptr;
  ZDsReader *reader = holder ? holder->reader : nullptr;
  if (!reader) return 0;
  ZObsReadRequest rq;
  std::memset(&rq, 0, sizeof rq);
  rq.reader = reader;
  if (reader->flags & 0x01) {
    vxDsRequest(&rq);
    return reader->current2 != nullptr;
  }
  rq.code = ZDSREQ_NEXT;
  rq.flags = 0x40;
  int status = reader->methods[0](&rq);
  reader->status = uint32_t(status);
  if (status == 0 && !(reader->flags & 0x02)) {
    if (rq.flags & 0x40) ++reader->nread;
    reader->current = rq.obs;
  } else if (rq.flags & 0x40) {
    vxRequestStatusPost(&rq, uint32_t(status), 1);
  }
  return reader->current != nullptr;
}

// zobsnextreq: the read-next routine through the host's data-set request service.
int zobsnextreq(ZLevRequest *req) {
  ZDsReader *reader = req->holder ? req->holder->reader : nullptr;
  alignas(8) uint8_t block[ZDS_REQUEST_SIZE];
  dsrequest(block, reader, ZDSREQ_NEXT);
  return vxDsCall12(block, reader) == 0;
}

// zlevselectcb: the level pass's selector, through the request's own selector.
int zlevselectcb(ZLevContext *ctx) {
  ZLevRequest *req = ctx->reader;
  return req->selector(ctx->useflags, req->design ? req->design->procctx : nullptr, req);
}

// zobsrewind: restarts the reader at the first observation of the group (request code 1).
int zobsrewind(ZLevRequest *req) {
  ZDsReader *reader = req->holder ? req->holder->reader : nullptr;
  alignas(8) uint8_t block[ZDS_REQUEST_SIZE];
  dsrequest(block, reader, ZDSREQ_REWIND);
  vxDsCall18(block, 0);
  return 0;
}

// zbyrewind: restart at the start of the BY group (access mode 'B'); 1 when that fails.
int zbyrewind(ZLevRequest *req) {
  ZDsReader *reader = req && req->holder ? req->holder->reader : nullptr;
  return vxDsAccessSet(reader, 'B') != 0 ? 1 : 0;
}
