// Device graphics: the host records through which device graphs measure and draw, and the
// drawing services of host vector 125 (slots as the host numbers them).
//
// Lengths are in the device's percentage units: 0 to 100 across and up the area left for the
// graph. A colour is a 64-bit device colour index from vxGfxColorIndex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/zhostctx.h"

inline constexpr int ZSV_GFXDEV = 125;

// Rotation record of a rotated text block: the angle in degrees and a 0.
struct ZGfxRotation {
  double angle;
  double zero;
};
static_assert(sizeof(ZGfxRotation) == 16);

// The box that a measurement fills: the text's vertical extent is top - bottom.
struct ZGfxTextBox {
  float x0, bottom, pad0[3], top, pad1[2];
};
static_assert(offsetof(ZGfxTextBox, bottom) == 4 && offsetof(ZGfxTextBox, top) == 20);

// Text block: the device-graphics steps set the fields named here, vxGfxAttrInit the rest.
struct ZGfxTextBlock {
  uint32_t reserved0;
  float width;              // written by vxGfxTextMeasure
  uint64_t reserved1;
  uint64_t colour;          // colour index
  ZGfxTextBox *box;         // filled by a measurement (may be null)
  ZGfxRotation *rotation;   // rotated text only
  char font[8];
  float x, y;
  float height;
  uint8_t reserved2[12];
  uint32_t align;           // 1 the text starts at x, 2 it ends at x
  uint32_t reserved3;
  uint16_t textlen;
  uint8_t reserved4[14];
  const char *text;
};
static_assert(offsetof(ZGfxTextBlock, width) == 4);
static_assert(offsetof(ZGfxTextBlock, colour) == 16);
static_assert(offsetof(ZGfxTextBlock, box) == 24);
static_assert(offsetof(ZGfxTextBlock, rotation) == 32);
static_assert(offsetof(ZGfxTextBlock, font) == 40);
static_assert(offsetof(ZGfxTextBlock, x) == 48 && offsetof(ZGfxTextBlock, y) == 52);
static_assert(offsetof(ZGfxTextBlock, height) == 56);
static_assert(offsetof(ZGfxTextBlock, align) == 72);
static_assert(offsetof(ZGfxTextBlock, textlen) == 80);
static_assert(offsetof(ZGfxTextBlock, text) == 96);

// Polyline descriptor: points as pairs of doubles; flag 0x60 curves, 0xE0 the threshold line.
struct ZGfxPolyline {
  uint32_t count;
  uint16_t linetype;        // 1 solid, 2 and up dashed patterns
  uint16_t zero;
  uint8_t flags;
  uint8_t pad[7];
  const double *points;
};
static_assert(offsetof(ZGfxPolyline, linetype) == 4 && offsetof(ZGfxPolyline, flags) == 8);
static_assert(offsetof(ZGfxPolyline, points) == 16);

// Clip rectangle: lower-left x, y, upper-right x, y.
struct ZGfxClip {
  float x0, y0, x1, y1;
};
static_assert(sizeof(ZGfxClip) == 16);

// Marker block: 72 bytes, zeroed, then the symbol names, height, width factor, points.
struct ZGfxMarkerBlock {
  char symname[2][8];
  uint8_t reserved0[24];
  float height;             // symbol height (vertical units)
  float widthfactor;
  uint8_t reserved1[8];
  uint32_t count;
  uint16_t symbol;          // symbol code
  uint8_t flag;             // 0x20
  uint8_t reserved2;
  const double *points;
};
static_assert(offsetof(ZGfxMarkerBlock, height) == 40 && offsetof(ZGfxMarkerBlock, widthfactor) == 44);
static_assert(offsetof(ZGfxMarkerBlock, count) == 56 && offsetof(ZGfxMarkerBlock, symbol) == 60);
static_assert(offsetof(ZGfxMarkerBlock, flag) == 62 && offsetof(ZGfxMarkerBlock, points) == 64);
static_assert(sizeof(ZGfxMarkerBlock) == 72);

// Symbol codes of the marker block.
enum : uint16_t {
  ZSYM_PLUS = 1, ZSYM_CROSS = 2, ZSYM_STAR = 3, ZSYM_SQUARE = 4, ZSYM_DIAMOND = 5,
  ZSYM_TRIANGLE = 6, ZSYM_CIRCLE = 8, ZSYM_DOT = 9
};

// The device's description as the graph set-up reads it: size in pixels, aspect factor
// (horizontal units per vertical unit of equal length), character cell, number of colours,
// hardware text (0 software text).
struct ZGfxDevice {
  double xpixels, ypixels;
  double aspect;
  double cellwidth, cellheight;   // percentage units
  int32_t ncolours;
  int32_t hardwaretext;
  char name[8];
};
static_assert(offsetof(ZGfxDevice, aspect) == 16 && offsetof(ZGfxDevice, ncolours) == 40);

// (0, device record) -> 0: begins a graph on the current destination's device and describes it;
// non-zero when no device can take a graph.
ZSVC(vxGfxGraphBegin, ZSV_GFXDEV, 3, int32_t, int64_t zero, ZGfxDevice *dev)
// (0, address of a status word, 0) -> 1 when ending the current graph failed.
ZSVC(vxGfxGraphEnd, ZSV_GFXDEV, 28, int32_t, int64_t zero, int32_t *status, int64_t zero2)
// (0, 16-byte blank-padded colour name) -> the device's colour index.
ZSVC(vxGfxColorIndex, ZSV_GFXDEV, 22, uint64_t, int64_t zero, const char *name16)
// (0, slot 1, 2 or 3, 16-byte output): the name of one of the device's colours.
ZSVC(vxGfxColorSlot, ZSV_GFXDEV, 26, void, int64_t zero, int64_t slot, char *out16)
// (0, x1, y1, x2, y2, line type, colour): one straight line with the current line width.
ZSVC(vxGfxDraw, ZSV_GFXDEV, 34, void, int64_t zero, double x1, double y1, double x2, double y2,
     int64_t linetype, uint64_t colour)
// (0, left, bottom, right, top, 8-character pattern, fill colour, 0 or 3, second colour, 1, 1):
// fills ("S       ", "SOLID") or outlines ("EMPTY") a rectangle.
ZSVC(vxGfxCall39, ZSV_GFXDEV, 39, void, int64_t zero, double l, double b, double r, double t,
     const char *pattern8, uint64_t fill, int64_t k, uint64_t second, int64_t a, int64_t c)
// (line width): the current line width (1 the device's thinnest).
ZSVC(vxGfxLineWidthSet, ZSV_GFXDEV, 41, void, int64_t width)
// (0, polyline, colour, clip) -> 0, non-zero when it cannot draw.
ZSVC(vxGfxPolyline, ZSV_GFXDEV, 62, int32_t, int64_t zero, const ZGfxPolyline *pl,
     uint64_t colour, const ZGfxClip *clip)
// (0, marker block, colour, clip or null): one marker at each of the block's points.
ZSVC(vxGfxMarkers, ZSV_GFXDEV, 63, void, int64_t zero, const ZGfxMarkerBlock *mb,
     uint64_t colour, const ZGfxClip *clip)
// (0, text block): draws the block's text at its position with its alignment.
ZSVC(vxGfxTextPut, ZSV_GFXDEV, 94, void, int64_t zero, const ZGfxTextBlock *tb)
// (0, text block): writes the text's width into the block (and its box); draws nothing.
ZSVC(vxGfxTextMeasure, ZSV_GFXDEV, 95, void, int64_t zero, ZGfxTextBlock *tb)
// (graph name, its length, description, its length): names the graph begun last.
ZSVC(vxGfxGraphName, ZSV_GFXDEV, 96, void, const char *name, int64_t namelen,
     const char *desc, int64_t desclen)

// ---- Graphics destinations and the graph collection ----------------------------------------

// One graphics destination (an item of the output manager's destination list, method 2385).
struct ZGfxDestination {
  uint64_t devicelen;
  char *device;
  uint64_t namelen;
  char *name;               // the module may translate characters of the name in place
  uint64_t optionlen;
  char *option;
  uint32_t flags[3];
  uint32_t pad;
  void *optionnode;
  double size1, size2;      // above 0 when given
};
static_assert(offsetof(ZGfxDestination, name) == 24 && offsetof(ZGfxDestination, flags) == 48);
static_assert(offsetof(ZGfxDestination, size1) == 72);

// The destination list: a reserved word, the count and one 32-byte attribute record per
// destination whose value is the ZGfxDestination's address. The document block of method 4966
// has the same shape; each of its records carries a destination's graph count in its length
// field and an array of that many attribute records (values: ZGraphRecord addresses) in its
// text field.
struct ZGfxDestList {
  uint64_t reserved;
  uint64_t count;
  struct ZOutAttr *items;
};
static_assert(sizeof(ZGfxDestList) == 24);

// The output record of one device graph, as the host reads it.
struct ZGraphRecord {
  char libref[8];
  uint16_t catlen;
  char catalog[32];
  uint16_t entrylen;        // always 8
  char entry[8];
  uint8_t reserved0[28];
  void *name;               // host string: graph name
  void *description;        // host string: graph description
  uint8_t reserved1[8];
};
static_assert(offsetof(ZGraphRecord, catlen) == 8 && offsetof(ZGraphRecord, catalog) == 10);
static_assert(offsetof(ZGraphRecord, entrylen) == 42 && offsetof(ZGraphRecord, entry) == 44);
static_assert(offsetof(ZGraphRecord, name) == 80 && offsetof(ZGraphRecord, description) == 88);
static_assert(sizeof(ZGraphRecord) == 104);

// ---- Annotation (host vector 126) ------------------------------------------------------------

inline constexpr int ZSV_GFXANNO = 126;

// Axis description of the annotate request: 1344 bytes, zero but for these fields.
inline constexpr int ZANNO_AXISDESC = 1344;
enum : int {
  ZANNO_AX_ORIGIN = 24, ZANNO_AX_ORIGIN2 = 32, ZANNO_AX_BAND = 40, ZANNO_AX_MARGIN = 48,
  ZANNO_AX_EXTENT = 56, ZANNO_AX_LO = 176, ZANNO_AX_HI = 184, ZANNO_AX_ANGLE = 216,
  ZANNO_AX_SCALE = 256, ZANNO_AX_OFFSET = 264, ZANNO_AX_W608 = 608, ZANNO_AX_W612 = 612,
  ZANNO_AX_RANGE = 736, ZANNO_AX_KIND = 1088
};

// The 120-byte annotate request.
struct ZAnnoRequest {
  uint32_t size;            // 60
  uint32_t zero;
  uint64_t device;          // the first word of the graph device block
  void *input;              // the reader of the procedure's input data set
  void *prepared;           // the prepared copy: a temporary data set (vxDsCall53)
  void *segment;            // the graph's segment object
  const double *availrect;  // left, bottom, right, top (may be null)
  const uint8_t *haxis;     // axis descriptions
  const uint8_t *vaxis;
  uint8_t reserved[56];
};
static_assert(offsetof(ZAnnoRequest, prepared) == 24 && offsetof(ZAnnoRequest, haxis) == 48);
static_assert(sizeof(ZAnnoRequest) == 120);

// (request): draws the observations of the prepared copy that belong to the current BY group
// into the current graph; the result is the number of items drawn (the module does not examine
// it). The copy holds every variable of the ANNOTATE= data set, X and Y converted to the plot's
// axis units where XSYS or YSYS is "2".
ZSVC(vxGfxAnnotate, ZSV_GFXANNO, 2, int32_t, const ZAnnoRequest *request)
