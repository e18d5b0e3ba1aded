// The levelization request and the design records as far as the observation routines, the
// record engine and the levelization read them: ZLevRequest with its reader holder, ZDesign,
// ZClassVar, ZContVar, the value-slot record and ZLevContext. Fields are in the order the
// records give them. With the bits of the design's options and of the host reader that they
// read, and the one test of whether the host can place a request's records (zlevhostplaces).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/zdsrec.h"
#include "host/zhostctx.h"

struct ZLevRequest;
struct ZLevContext;
struct ZLevMtState;
struct ZDesignRowEntry;
struct ZEffect;
struct ZDesignVar;
struct ZMomentSums;
struct ZIndexSpec;

// Routines of a request (each installed as a wrapped entry, called with the request first).
using ZObsRestartFn = int (*)(ZLevRequest *req);
using ZObsReadNextFn = int (*)(ZLevRequest *req);
using ZObsFetchFn = int (*)(ZLevRequest *req, const char *codes, ...);
using ZObsSelectFn = int (*)(uint32_t *useflags, void *procctx, ZLevRequest *req);
// Thread settings that the request's maker hands the library: THREADS and CPUCOUNT; the thread
// choice of one routine by name (below 0: none, 0: one thread, above 0: threads).
using ZThreadOptsFn = void (*)(uint8_t *threads, int32_t *cpucount);
using ZTestThreadFn = int32_t (*)(const char *routine, int32_t length);

// Reader holder: the first field of every ZLevRequest.
struct ZReaderHolder {
  ZDsReader *reader;    // host reader object
  ZDsVarList *fmtlist;  // variable list of the formatted record
  ZDsVarList *rawlist;  // variable list of the unformatted record
  uint8_t *fmtbuf;      // formatted record buffer
  uint8_t *rawbuf;      // unformatted record buffer
  ZPool *pool;          // pool of the level tables and the threaded pass
};
static_assert(offsetof(ZReaderHolder, pool) == 40);

// Bits of the host reader's flag byte (ZDsReader::flags) that the observation routines read.
enum : uint8_t {
  ZDSR_VIAREQUEST = 0x01,  // reads go to the host's request service (vxDsRequest)
  ZDSR_READSFAIL = 0x02,   // a read is taken as failed: its status posted, no observation
};

// Option bits of a design: ZDesign::flagsA, then ZDesign::flagsB.
enum : uint8_t {
  ZDES_NONAMES = 0x01,    // no column names (no level texts, no names)
  ZDES_REQREADER = 0x02,  // the request's restart and read-next go through the host's request
  ZDES_NOREORDER = 0x04,  // ORDER=INTERNAL that moves levels leaves ZClassVar::reordered unset
  ZDES_NOCHECKS = 0x08,   // no response, weight or frequency checks in the class-level pass
  ZDES_CODED = 0x10,      // coded parameterisation (one column less a crossed CLASS variable)
  ZDES_RAWNUM = 0x20,     // raw numeric values (no standardisation)
  ZDES_NOINT = 0x40,      // no intercept
};
enum : uint8_t {
  ZDES_ONEDESVAR = 0x04,    // a polynomial's terms, a spline's variables in one design variable
  ZDES_ZEROWEIGHTS = 0x10,  // zero weights allowed
  ZDES_ONECOL = 0x20,       // every spline one design variable per basis function (its switch 3)
  ZDES_PARTIAL = 0x40,      // incomplete observations still contribute levels
  ZDES_SUFFIXED = 0x80,     // a column name took a number to be unique (zcolnamesunique)
};

// One CLASS variable (the level table, the coding matrix and the raw values follow the fields
// the design build sets).
struct ZClassVar {
  ZVarDesc *desc;          // host variable descriptor (null: no host variable)
  int32_t unused;
  int32_t nlevels;         // level count
  int32_t fmtwidth;        // formatted width
  int32_t valueoffset;     // offset of the formatted value in the CLASS-value buffer
  uint32_t order;          // ORDER code ('U' when none given)
  int32_t toolong;         // a too-long value was reported
  int32_t ovmsg[2];        // message set and number used instead of 172/14
  int32_t param;           // parameterisation code
  int32_t missinglevel;    // missing is a level
  int32_t missingignored;  // missing neither forms a level nor excludes the observation
  const char *reftext;     // reference level given as text
  int32_t reflevel;        // -1 first, -2 last, -3 text, else an index
  int32_t descending;
  int32_t trunclen;        // TRUNCATE length: -1 none, 0 without a value, else the length
  union {                  // name-prefix (CPREFIX=) and label-prefix (LPREFIX=) counts, -1 not given
    int32_t further[2];
    struct {
      int32_t cprefix;
      int32_t lprefix;
    };
  };
  // Level table (levelization).
  char **levels;           // formatted values in level order
  char **sorted;           // the same, sorted by formatted value
  uint32_t *indexmap;      // sorted position -> level index
  void *rawvalues;         // raw values in level order
  double *coding;          // coding matrix
  int32_t keepblanks;
  int32_t reordered;       // levels ordered by internal value differ from their formatted order
  int32_t keeporder;       // the reference level stays in place (not moved to the end)
  // Levelization (zlev) and column names.
  int32_t savedref;        // reference level as the statements gave it (saved at the first zlev)
  int32_t labelwidth;      // width of its level labels
  int32_t rawwidth;        // longest raw value
  int32_t omitlabel;       // non-zero: kept out of column labels
  // Procedure core: the entry's label (the ordinal response's, 325/263), or none.
  const char *label;
  int32_t labellen;
};

// One numeric (continuous) model variable.
struct ZContVar {
  ZVarDesc *desc;          // null for a variable the design does not use
  int32_t state;           // statistics: 0 none, 1 constant, 2 varying
  int32_t unused;
  double mean;             // standardisation centre
  double scale;            // standardisation half-range
};

// A value slot: the descriptor first, the current value in the third word.
struct ZValueSlot {
  ZVarDesc *desc;
  uint64_t unused;
  double value;
};

struct ZDesign {
  uint32_t first;
  uint8_t flagsA;  // ZDES_NONAMES .. ZDES_NOINT
  uint8_t flagsB;  // ZDES_ONEDESVAR .. ZDES_SUFFIXED
  uint8_t pad[2];
  int32_t ncolumns;        // total design-column count (written where the columns are laid out)
  int32_t nclass;
  ZClassVar *classvars;
  int32_t nnum;
  ZContVar *numvars;
  ZValueSlot *freqslot;    // frequency slot (null when none)
  double curfreq;          // current observation's frequency ("f")
  int32_t ndesignvars;
  uint8_t effstmtread;
  ZDesignVar *designvars;
  int32_t nmodeleffects;
  int32_t *expansion;
  int32_t *stmtranges;
  int32_t neffects;
  ZEffect *effects;
  ZDesignRowEntry *row;
  uint32_t deforder;
  int32_t defparam;
  int32_t defmissing;
  int32_t defref;
  int32_t defcprefix;      // CPREFIX= default (-1 not given)
  int32_t deflprefix;      // LPREFIX= default (-1 not given)
  uint8_t blank;
  int32_t defdescending;
  int32_t fmtwidthsetting;  // the CLASS TRUNCATE length: -1 own width, 0 sixteen, else that width
  int32_t widest;          // widest CLASS value
  int32_t totalwidth;      // total CLASS width
  int32_t namelimit;
  void *selection;
  void *provider;
  void *stdmapA;
  void *stdmapB;
  int32_t ngrouped;
  void **grouped;
  void *procctx;           // the ZProcContext; also the argument handed to the request's selector
  int32_t rc;              // status code: the largest error code the library met
  // Column names and labels (zlev).
  char **colnames;         // one NUL-terminated name per column, or null
  char **collabels;        // one NUL-terminated label per column, or null
  int32_t longestname;
  int32_t longestlabel;
  uint8_t labelmode;       // 0 column-name list; 1 effect labels aligned; other: effect labels
  uint8_t namesfinal;      // effect-label scheme: generic numbered names, not made unique
  char *genprefix;         // generic name prefix
  int32_t genprefixlen;    // its length plus one; 0 none
  char *labelsep;          // separator between label pieces (null: " * ")
  int32_t labelseplen;     // its length plus one; 0 none
  // Design completion.
  ZMomentSums *moments[2]; // plain and weighted moment sums, or null
  int32_t nindexed;
  ZIndexSpec **indexed;    // indexed-variable records
  uint8_t hasindexed;
  uint8_t indexedbuilt;    // the indexed tables are built
  int32_t counters[2];     // cleared by zlevfree
  double *colarrays[2];    // two per-column arrays
};

// The levelization request.
struct ZLevRequest {
  ZReaderHolder *holder;       // reader holder
  uint32_t nresponses;
  ZClassVar *responses;        // records whose first word is the descriptor
  ZClassVar *weights;          // null when there is no weight variable
  ZValueSlot *freqslot;        // frequency
  ZValueSlot *resp1slot;       // first response-side value
  ZValueSlot *xslot;           // extra explanatory value
  ZValueSlot *resp2slot;       // second response-side value
  uint32_t nweights;
  ZDesign *design;
  ZLevMtState *mt;
  uint32_t nobsadded;
  uint32_t *levelidx;          // one per CLASS variable
  uint32_t **resplevel;        // one per response
  double *numvalues;           // one per numeric design variable
  char **fmtvalues;            // one buffer per CLASS variable
  // Crossproduct fields.
  void *sscplist;
  double *sscpresp;
  uint32_t sscpnresp;
  int32_t *colmap;
  int32_t ncols;
  void *classarg[2];
  uint8_t sscpflags;
  double tolfloor;
  double wthreshold;
  void *rowclass;
  void *weightclass;
  void *sscpsvc[6];
  uint32_t threaded;
  uint8_t fetchmode;           // 1 formatted record, 0 unformatted
  ZObsRestartFn restart;
  ZObsReadNextFn readnext;
  ZObsFetchFn fetch;
  ZObsSelectFn selector;
  void *further[2];            // two further callback entries (released with the others)
  // Levelization (zlev).
  int32_t maxlevels;           // largest level count of the CLASS variables
  double *levelscratch;        // maxlevels values for the row and label routines
  double **extcoding;          // optional external coding vectors, one per CLASS variable (by level)
  void *postcode;              // optional post-coding callback (request)
  // Thread settings of the procedure (zthreadopts, ztestthread), set by the request's maker;
  // without them the level collection runs on one thread and no routine override applies.
  ZThreadOptsFn threadopts;
  ZTestThreadFn testthread;
  // The request's own routines as they were installed (wrapped, where the levelization, the
  // design row or the procedure's set-up installs them into an empty field; null before): its
  // field fetcher, which reads the cached record of the current observation (zobsfieldget), and
  // its read-next, which moves the host reader (zobsnext, which counts the observations read in
  // the reader: OWNCOUNTS; or zobsnextreq, through the host's request service). A routine field
  // that holds anything else (a fetcher around the own one, a test's) is not the request's own.
  ZObsFetchFn ownfetch;
  ZObsReadNextFn ownnext;
  uint8_t owncounts;
  // Formatted CLASS values that the caller placed for the next design row, in place of the
  // current observation's (null: none): those of the CLASS variables with a host variable, one
  // after the other at their formatted widths. The design row then fetches no field, so the
  // request has nothing else to read (the batched data pass so finds its second request's
  // status and the ordinal response's level of a value met for the first time in a row).
  const char *placed;
  // Names the column names must not take, case aside (zcolnamesunique numbers a column name
  // equal to one): the fixed columns of OUTEST= and the BY variables.
  const char *const *reserved;
  int32_t nreserved;
};

// Whether the host can place this request's records: each observation's fields straight from its
// position in the data set (vxDsListFillAt), as the request's reading would give them. The
// request reads a host reader whose reads are its own (neither through the host's request
// service nor taken as failed), through its own read-next and, FETCH being the fetcher its
// reading goes through, its own field fetcher; no selector looks at the observations.
inline bool zlevhostplaces(const ZLevRequest *req, ZObsFetchFn fetch) {
  const ZDsReader *ds = req->holder ? req->holder->reader : nullptr;
  return ds && !(ds->flags & (ZDSR_VIAREQUEST | ZDSR_READSFAIL)) && !req->selector && fetch &&
         fetch == req->ownfetch && req->readnext && req->readnext == req->ownnext;
}

// One level pass (the fields the observation routines read).
struct ZLevContext {
  ZPool *pool;
  uint32_t keyoffset;
  uint32_t nodesize;
  uint32_t *nfound;
  void **roots;
  void *mtstate;
  double *minv;
  double *maxv;
  uint32_t nnumclass;
  uint32_t ncharclass;
  uint32_t *numclassidx;
  uint32_t *charclassidx;
  uint32_t *useflags;          // one per CLASS variable
  double *values;
  char **fmtvalues;
  double *numraw;
  void *charraw;
  ZLevRequest *reader;         // the reader: the request once zlev installed its routines
  uint32_t singlethreaded;
  void *routines[4];
  uint8_t fmtfetch;            // copied into the request's fetch mode on restart
  uint64_t nread;              // observations the last pass read (either path)
  uint8_t forcethreads;        // threads asked for by the test option, whatever the size
};
