// Random streams: creation, opening, seeding and drawing (see zrngstream.h).
#include "rng/zrngstream.h"

#include <cmath>
#include <cstring>

#include "host/zmem.h"
#include "host/zsvc_core.h"
#include "rng/zmurmur.h"
#include "rng/zrngautoseed.h"
#include "rng/zrngconv.h"
#include "rng/zrngmessage.h"
#include "rng/zrngselect.h"

namespace {

// Each mask joins the 32-bit and 64-bit flags, so a test against it asks whether the method has
// the feature in either width.
constexpr uint64_t SEEDABLE = ZRNGF_SEED32 | ZRNGF_SEED64;
constexpr uint64_t STREAMS = ZRNGF_STREAM32 | ZRNGF_STREAM64;
constexpr uint64_t SUBSTREAMS = ZRNGF_SUBSTRM32 | ZRNGF_SUBSTRM64;

// -pi, the stored parameter that no sampler call matches.
constexpr double NOPARAM = -3.141592653589793;

// Sets the stream's status unless an earlier problem already did.
void setstatus(ZRngStream *s, uint32_t status) {
  // The first problem wins: a status from method selection is not replaced by a later seed or
  // stream problem.
  if (s->status == 0) s->status = status;
}

// Settles s->seed before anything uses it. A nonzero real seed takes precedence over the integer
// one, and a 0 left after that is replaced by an automatic seed. For a method without seeds,
// values are only reported, not cleared.
void checkseed(ZRngStream *s) {
  ZRngDescriptor *d = s->desc;
  if (zrngmissing(s->givenseed)) s->givenseed = 0.0;
  if (!(d->flags & SEEDABLE)) {
    if (s->givenseed != 0 || s->seed != 0) {
      setstatus(s, ZRNG_NOSEED);
      const double shown = s->givenseed != 0 ? s->givenseed : static_cast<double>(s->seed);
      zrngmessage(3, ZRNG_MSG_SEEDIGNORED, shown, s->msgname);
    }
    return;
  }
  bool converted = false;
  if (s->givenseed != 0) {
    s->seed = zrngdtou64(zrngseedfromreal(s->givenseed, d->maxseed));
    // A real seed that converts to 0 counts as not converted, so the automatic seed replaces it
    // without the replacement message below.
    converted = s->seed != 0;
  }
  if (s->seed == 0) {
    // The automatic seed of the method's width; a 32-bit one is sign-extended.
    s->seed = d->outbits > 32
                  ? zrngautoseed64()
                  : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(zrngautoseed32())));
  }
  // Tells the user when the seed in use differs from the one given. A fractional seed such as 12.5
  // can never equal the stored integer, so it is reported.
  if (converted && static_cast<double>(s->seed) != s->givenseed)
    zrngmessage(3, ZRNG_MSG_SEEDREPLACED, s->givenseed, d->maxseed, s->msgname, s->seed, s->seed);
}

// Only checks and reports. A bad number sets the status, but zrngstreamopen still goes on to seed
// the stream, so callers have to look at the returned status.
void checkstream(ZRngStream *s) {
  ZRngDescriptor *d = s->desc;
  if (zrngmissing(s->givenstream)) s->givenstream = 0.0;
  const double gs = s->givenstream;
  if (!(d->flags & STREAMS)) {
    if (gs != 0 || s->stream != 0) {
      setstatus(s, ZRNG_NOSTREAM);
      zrngmessage(3, ZRNG_MSG_STREAMIGNORED, gs != 0 ? gs : static_cast<double>(s->stream),
                  s->msgname);
    }
    return;
  }
  // The condition is written as a negated "all good" test so that a NaN, which fails every
  // comparison, would land in the error branch. The floor test refuses fractions such as 2.5.
  if (!(gs >= 0 && gs <= static_cast<double>(d->maxstream) && std::floor(gs) == gs)) {
    setstatus(s, ZRNG_BADSTREAM);
    zrngmessage(4, ZRNG_MSG_STREAMGIVEN, gs, d->maxstream, s->msgname);
  } else if (s->stream > d->maxstream) {
    setstatus(s, ZRNG_BADSTREAM);
    zrngmessage(4, ZRNG_MSG_STREAMNUMBER, s->stream, d->maxstream, s->msgname);
  }
}

// The method note, once for each method name the caller gives.
void methodnote(ZRngStream *s) {
  // ZRNGS_NOTED keeps the note from appearing again on a re-opening; zrngstreamopen clears it when
  // a new name pointer is given.
  if (!(s->flags & ZRNGS_NAMED) || (s->flags & ZRNGS_NOTED)) return;
  s->flags |= ZRNGS_NOTED;
  const char *name = (s->desc->flags & ZRNGF_DESC) ? s->desc->desc : s->desc->name;
  // Runs after checkseed, so the seed shown is the one in use, automatic or not. The most detailed
  // form that applies is chosen.
  if (s->stream != 0)
    zrngmessage(2, ZRNG_MSG_METHODSTREAM, name, s->seed, s->seed, s->stream, s->stream);
  else if (s->seed != 0)
    zrngmessage(2, ZRNG_MSG_METHODSEED, name, s->seed, s->seed);
  else
    zrngmessage(2, ZRNG_MSG_METHOD, name);
}

// Publishes VALUE right-aligned in 20 characters as the macro variable NAME.
void publish(const char *name, int namelen, int64_t value, void *memctx) {
  // Twenty characters hold every int64_t, since the smallest value has 19 digits and a sign; the
  // 21st is for the terminator. An unsigned seed with its top bit set is shown as negative,
  // UINT64_MAX as -1.
  char text[21];
  vxStringPrintf(text, 21, "%20lld", static_cast<long long>(value));
  void *task = reinterpret_cast<void *>(zhostctx->slot[ZHC_TASK]);
  void *scope = vxMacroScopeGet(memctx, task);
  vxMacroSet(scope, name, namelen, text, 20, 70, int64_t{0});
}

} // namespace

ZRngStream *zrngstreamnew(uint64_t seed) {
  void *memctx = zhostctx->slot[ZHC_TASK] ? ztaskmemctx() : nullptr;
  ZPool *pool = ztaskpool();
  // Fields not set below, such as method, flags and givenseed, are read by zrngstreamopen, so the
  // record has to come zero-filled from the pool.
  auto *s = pool ? static_cast<ZRngStream *>(pool->alloc(pool, sizeof(ZRngStream), ZPOOL_WORKZ)) : nullptr;
  if (!s) return nullptr;
  s->memctx = memctx;
  s->desc = &s->desccopy;
  s->state = s->state2 = s->state3 = s->statearea;
  s->fillcount = 1;
  s->fill = nullptr;
  s->seed = seed;
  s->stream = 0;
  zrngstreamopen(s);
  // Must follow zrngstreamopen, which sets seedused and seedhash. The opening status is not passed
  // on here; it stays in s->status.
  publish("SYSRANDOM", 9, static_cast<int64_t>(s->seedused), memctx);
  publish("SYSRANEND", 9, static_cast<int64_t>(s->seedhash), memctx);
  return s;
}

uint32_t zrngstreamopen(ZRngStream *s) {
  if (!s) return ZRNG_NULLPTR;
  s->magic = ZRNG_MAGIC;
  s->status = 0;
  if (!s->log) s->log = zklog();
  if (!s->desc) s->desc = &s->desccopy;
  if (!s->state) s->state = s->state2 = s->state3 = s->statearea;
  ZRngDescriptor *d = s->desc;

  // After an opening, method points to the descriptor's own name, so this compares addresses, not
  // text. An unchanged pointer skips selection, and the same text at another address selects
  // again.
  if (s->method != d->name) {
    const void *asked = s->method;
    s->method = d->name;
    if (asked) {
      s->flags |= ZRNGS_NAMED;
      s->flags &= ~ZRNGS_NOTED;
    }
    // Bit 0 of the stream flags is ZRNGS_WIDENAME, the same bit that the selection reads as "name
    // is UTF-16". The plain assignment is right because this is the first step that can report a
    // problem.
    s->status = zrngmethodselect(asked, -1, d, s->flags);
    s->unif = d->ops.unif;
    s->statesize = d->ops.statesize ? d->ops.statesize() : 0;
    std::memcpy(s->msgname, d->wname, sizeof s->msgname);
    s->initialised = 0;
  }

  // The order matters: checkseed settles the seed that methodnote prints and zrngstreamseed hands
  // over. The seed in use stays in s->seed, so re-opening after an automatic seed restarts the
  // same sequence.
  checkseed(s);
  checkstream(s);
  methodnote(s);
  zrngstreamseed(s);

  s->seedused = s->seed;
  s->seedhash = d->outbits > 32 ? static_cast<uint32_t>(zfmix64(s->seed))
                                : zfmix32(static_cast<uint32_t>(s->seed));
  // Selection has set unif to the standard operation; an alternative in the descriptor replaces it
  // at every opening.
  if (d->ops.unifalt) s->unif = d->ops.unifalt;
  return s->status;
}

bool zrngstreamrepeats(const ZRngStream *s) { return s && zsubkeyrepeats(s->desc, s->state); }

// The output width of the method decides which operation of each pair is called, and a narrow one
// gets the low 32 bits. Substream goes before stream where the method has separate operations for
// both.
uint32_t zrngstreamseed(ZRngStream *s) {
  if (!s) return ZRNG_NULLPTR;
  if (ZRngDescriptor *d = s->desc) {
    const ZRngOps &o = d->ops;
    const bool narrow = d->outbits <= 32;
    void *st = s->state;
    if (d->flags & SEEDABLE) {
      if (narrow) o.seed32(st, static_cast<uint32_t>(s->seed));
      else o.seed64(st, s->seed);
    }
    if (d->flags & SUBSTREAMS) {
      if (narrow) o.substrm32(st, static_cast<uint32_t>(s->substream));
      else o.substrm64(st, s->substream);
      if (d->flags & STREAMS) {
        if (narrow) o.stream32(st, static_cast<uint32_t>(s->stream));
        else o.stream64(st, s->stream);
      }
    } else if (d->flags & STREAMS) {
      // Stream and substream packed into one number; stream bits shifted out are lost.
      if (!narrow) {
        // Stream 1 with substream 5 gives 2^43 + 5 = 8796093022213. Pairs stay distinct only while
        // the substream is below 2^43, since larger values run into the stream bits.
        const uint64_t v = (s->stream << 43) | s->substream;
        if (s->stream >= 0x100000) {
          setstatus(s, ZRNG_BADSTREAM);
          zrngmessage(4, ZRNG_MSG_STREAMNUMBER, s->stream, uint64_t{0xFFFFF}, s->msgname);
        }
        o.stream64(st, v);
      } else {
        // The same packing with 21 substream bits: stream 3 and substream 7 give 3 * 2097152 + 7 =
        // 6291463. A stream of 1024 or more is reported, yet the packed number is still handed
        // over.
        const uint64_t v = (s->stream << 21) | s->substream;
        if (s->stream >= 1024) {
          setstatus(s, ZRNG_BADSTREAM);
          zrngmessage(4, ZRNG_MSG_STREAMNUMBER, s->stream, uint64_t{1023}, s->msgname);
        }
        o.stream32(st, static_cast<uint32_t>(v));
      }
    }
  }
  // Puts impossible parameters into the caches, so the next draw of each sampler does its set-up
  // again.
  s->gamma.a = s->binomial.p = s->poisson.mean = NOPARAM;
  s->binomial.n = -2147483647;
  s->binomial.underflow_issued = 0;
  // A deviate left from the old sequence would otherwise be the first one returned after
  // reseeding.
  s->polar.waiting = 0;
  s->initialised = 1;
  return s->status;
}

// Needs a non-null, opened stream, as neither s nor unif is checked. With a fill array the return
// value 0.0 is no draw, and a fillcount of 0 draws nothing.
double zrngunifill(ZRngStream *s) {
  if (!s->fill) return s->unif(s->state);
  for (uint64_t i = 0; i < s->fillcount; ++i) s->fill[i] = s->unif(s->state);
  return 0.0;
}
