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

// The device record of the task's graphics block: size in pixels, aspect factor (horizontal
// units per vertical unit of equal length), character cell, a capability byte (4: hardware
// text), the device name and the BY-group reader word the graph set-up fills. Its colour part
// holds the number of colours and a byte "Y" when the device allows hardware text in an inset.
struct ZGfxDevice {
  double xpixels, ypixels;
  double aspect;
  double cellwidth, cellheight;   // percentage units
  int32_t ncolours;
  uint8_t capability;
  char hwtextok;            // 'Y': hardware text allowed
  uint8_t pad0[2];
  char name[8];
  void *byreader;
};
static_assert(offsetof(ZGfxDevice, aspect) == 16 && offsetof(ZGfxDevice, ncolours) == 40);
static_assert(offsetof(ZGfxDevice, capability) == 44 && offsetof(ZGfxDevice, hwtextok) == 45);
static_assert(offsetof(ZGfxDevice, byreader) == 56);
inline constexpr uint8_t ZGFX_HARDWARETEXT = 4;

// The options record: default text height with its unit code, default font and text colour,
// and a word that is non-zero while an output style is in force.
struct ZGfxOptions {
  double height;
  int32_t heightunit;
  char font[8];
  char textcolour[16];
  uint8_t pad0[4];
  uint64_t style;
};
static_assert(offsetof(ZGfxOptions, font) == 12 && offsetof(ZGfxOptions, style) == 40);

// The device's line-attribute record: the current line width is its 16-bit word at byte 106.
struct ZGfxLineAttr {
  uint8_t reserved0[106];
  int16_t width;
  uint8_t reserved1[20];
};
static_assert(offsetof(ZGfxLineAttr, width) == 106);

// The graphics state record: its first word leads to the line-attribute record; the current
// line width is its 32-bit word at byte 692. The module writes both widths with one value.
struct ZGfxStateRecord {
  ZGfxLineAttr *lineattr;
  uint8_t reserved0[684];
  int32_t width;
  uint32_t reserved1;
};
static_assert(offsetof(ZGfxStateRecord, width) == 692);

// The task's graphics block: its first word leads to the graphics state, the device record
// follows; its seventh word (byte 48) leads to the options record; the document byte is set
// to 1 when graphs are registered with the document.
struct ZGfxTaskBlock {
  ZGfxStateRecord *state;
  ZGfxDevice *device;
  uint64_t reserved0[4];
  ZGfxOptions *options;
  uint8_t document;
  uint8_t reserved1[7];
};
static_assert(offsetof(ZGfxTaskBlock, device) == 8 && offsetof(ZGfxTaskBlock, options) == 48);
static_assert(offsetof(ZGfxTaskBlock, document) == 56);

// A symbol attribute block (480 bytes) as vxGfxOptionSet fills it with the device's defaults:
// the two symbol names, the colour name, the symbol height, its width factor and the symbol code.
inline constexpr int ZGFX_SYMBLOCK = 480;
struct ZGfxSymbolBlock {
  char symname[2][8];
  char colour[16];
  uint8_t reserved0[8];
  float height;
  float widthfactor;
  uint8_t reserved1[12];
  int16_t symbol;
  uint8_t reserved2[ZGFX_SYMBLOCK - 62];
};
static_assert(offsetof(ZGfxSymbolBlock, colour) == 16 && offsetof(ZGfxSymbolBlock, height) == 40);
static_assert(offsetof(ZGfxSymbolBlock, widthfactor) == 44 && offsetof(ZGfxSymbolBlock, symbol) == 60);
static_assert(sizeof(ZGfxSymbolBlock) == ZGFX_SYMBLOCK);

// The catalog descriptor of vxGfxSegmentInit: the catalog name's length twice and its address.
struct ZGfxCatalogDesc {
  uint16_t len, maxlen;
  uint32_t pad;
  const char *name;
};
static_assert(offsetof(ZGfxCatalogDesc, name) == 8);

// (the task's memory context) -> the task's graphics block.
ZSVC(vxGfxTaskBlockGet, ZSV_GFXDEV, 201, ZGfxTaskBlock *, void *memctx)

// A node of one of the host's option chains: a graphics state stands in the chain of the
// destination whose options it carries.
struct ZGfxOptLink {
  ZGfxOptLink *next;
  ZGfxOptLink **chain;      // the head of the chain it stands in (null: none)
};

// The graphics state of the task for its next graph: the new-graph word, a flags byte (8 the
// graphs go to the output document, 0x20 set from the destination's third flag when ALLOW20
// allows it), the option bits (0x20 first size given, 0x40 second), the destination's device
// name, sizes and option text, the state's link in an option chain, and two flags set to 1 when
// the destination's first or second flag is 0.
struct ZGfxState {
  uint16_t newgraph;
  uint8_t flags;
  uint8_t optbits;
  uint8_t allow20;
  uint8_t pad0[3];
  double size1, size2;
  char device[8];
  uint16_t optionlen;
  uint8_t pad1[6];
  const char *option;
  ZGfxOptLink link;
  int32_t flag1, flag2;
};
static_assert(offsetof(ZGfxState, flags) == 2 && offsetof(ZGfxState, size1) == 8);
static_assert(offsetof(ZGfxState, device) == 24 && offsetof(ZGfxState, option) == 40);
static_assert(offsetof(ZGfxState, link) == 48 && offsetof(ZGfxState, flag1) == 64);
inline constexpr uint8_t ZGFX_DOCUMENT = 8;

// (the task's memory context) -> the graphics state for the next graph.
ZSVC(vxGfxTaskStateGet, ZSV_GFXDEV, 198, ZGfxState *, void *memctx)
// (graphics state) -> 0 when the device can take a graph.
ZSVC(vxGfxDeviceNotReady, ZSV_GFXDEV, 43, int32_t, ZGfxState *state)
// (255, member index): binds the graphics member found in the task's library.
ZSVC(vxGfxModeSet, ZSV_GFXDEV, 120, void, int64_t mode, uint32_t index)
// (address of a zero 64-bit word, 2): sets the graph catalog mode before a collection opens.
inline constexpr int ZSV_GFXCAT = 129;
ZSVC(vxGfxCatalogModeSet, ZSV_GFXCAT, 2, void, const uint64_t *zero, int64_t two)
// (0, library reference (8, blank-padded), catalog descriptor, address receiving the segment
// handle, 4, 1) -> 0 when the graph catalog is open and a graph begun on the current destination.
ZSVC(vxGfxSegmentInit, ZSV_GFXDEV, 4, int32_t, int64_t zero, const char *libref8,
     const ZGfxCatalogDesc *catalog, void **segment, int64_t four, int64_t one)
// (0, rectangle of four doubles, BY-line count, BY-line handle): fills the rectangle (left,
// bottom, right, top) that the device leaves for the graph after titles and BY lines.
ZSVC(vxGfxCall56, ZSV_GFXDEV, 56, void, int64_t zero, double *rect, int64_t bycount, void *byhandle)
// (0, 1, 480-byte block): fills a symbol attribute block with the device's defaults.
ZSVC(vxGfxOptionSet, ZSV_GFXDEV, 38, void, int64_t zero, int64_t one, ZGfxSymbolBlock *block)
// (8-character symbol name) -> its symbol code (0 for a name the device does not know).
ZSVC(vxGfxCall101, ZSV_GFXDEV, 101, int16_t, const char *name8)
// (3, text description (its font name first), 67) -> 3 when the device wants the font
// "E       " in place of the described fonts.
ZSVC(vxGfxFontQuery, ZSV_GFXDEV, 37, int32_t, int64_t three, const char *spec, int64_t code)
// (0, unit code, axis 1 across or 2 up, length) -> the length converted to plot units along
// that axis (unit code 3: device pixels).
ZSVC(vxGfxCoordQuery, ZSV_GFXDEV, 48, double, int64_t zero, int64_t unit, int64_t axis, double length)
// (0, coordinate, axis 1 or 2, flag 0 or 1) -> the coordinate snapped to the device's raster
// along that axis; used only with hardware text.
ZSVC(vxGfxCoordSnap, ZSV_GFXDEV, 29, double, int64_t zero, double coord, int64_t axis, int64_t flag)
// (colour text, its length, 16-byte output): a colour name longer than 16 characters put into a
// 16-byte field.
ZSVC(vxGfxCall229, ZSV_GFXDEV, 229, void, const char *text, int64_t length, char *out16)

// The erase region of an inset's box: its rectangle, and the handle and count the device
// leaves when it registers the region.
struct ZGfxEraseRegion {
  double left, bottom, right, top;
  void *handle;
  int64_t count;
};
// (0, erase region, 0, 0, 7): registers the rectangle as an erase region (handle and count).
ZSVC(vxGfxCall67, ZSV_GFXDEV, 67, void, int64_t zero, ZGfxEraseRegion *region, int64_t, int64_t, int64_t seven)
// (0, 2, address of the handle, count, 0, 7): erases the registered region.
ZSVC(vxGfxCall68, ZSV_GFXDEV, 68, void, int64_t zero, int64_t two, void **handle, int64_t count, int64_t, int64_t seven)
// (0, BY-line handle, BY-line count, 0, graph handle of the description step): once per graph
// after its description.
ZSVC(vxGfxCall55, ZSV_GFXDEV, 55, void, int64_t zero, void *byhandle, int64_t bycount,
     int64_t fourth, void *graph)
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
// The long name of a graph's catalog entry: a 16-bit length and up to 256 characters.
struct ZGfxLongName {
  uint16_t len;
  char text[256];
};
static_assert(sizeof(ZGfxLongName) == 258);
// (0, 256, segment handle, address receiving the graph handle, entry-name block, entry name
// (8), long name, description (256, blank-padded), 1, name-given flag, 0, BY-line handle,
// BY-line count) -> 0: starts the graph's catalog entry and leaves the entry name it assigned
// in the first 8 bytes of the entry-name block.
ZSVC(vxGfxSegmentBegin, ZSV_GFXDEV, 54, int32_t, int64_t zero, int64_t size, void *segment,
     void **graph, char *entryblock, const char *entry8, const ZGfxLongName *longname,
     const char *desc256, int64_t one, int64_t namegiven, int64_t zero2, void *byhandle,
     int64_t bycount)
// (0, graph handle): follows vxGfxSegmentBegin at once.
ZSVC(vxGfxSegmentEnd, ZSV_GFXDEV, 82, void, int64_t zero, void *graph)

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
  ZGfxOptLink **optionchain; // the head of the destination's option chain (null: none)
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
// axis units where XSYS or YSYS is "2" (as zannocode reads them).
ZSVC(vxGfxAnnotate, ZSV_GFXANNO, 2, int32_t, const ZAnnoRequest *request)

// The code an ANNOTATE= value holds (XSYS, YSYS, HSYS, POSITION, WHEN): the one reading of the
// module's conversion to data units and of the host's drawing. A text ends at its first NUL;
// the blanks around it are cut as a CLASS level's are; then no character is the blank code (the
// default), one character is the code (a letter upper-cased), and more than one is no code. A
// number reads as its digit, 1 to 9 (R's write.csv leaves the code "2" a number); a missing
// value is the blank code; any other number is no code. So "10" and 10 are both no code, and
// " 2" is "2". ZANNO_NOCODE is a code that no coordinate system, height or position has.
inline constexpr char ZANNO_NOCODE = '?';
constexpr char zannocode(const char *text, size_t len) {
  size_t n = 0;
  while (n < len && text[n] != '\0') n++;
  size_t k = 0;
  while (k < n && text[k] == ' ') k++;
  while (n > k && text[n - 1] == ' ') n--;
  if (n == k) return ' ';
  if (n - k > 1) return ZANNO_NOCODE;
  const char c = text[k];
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
constexpr char zannocode(double v) {
  if (v != v) return ' ';  // a missing value (every one is a NaN)
  for (int d = 1; d <= 9; d++)
    if (v == d) return char('0' + d);
  return ZANNO_NOCODE;
}
static_assert(zannocode(" 2 ", 3) == '2' && zannocode("10", 2) == ZANNO_NOCODE &&
              zannocode("   ", 3) == ' ' && zannocode("b", 1) == 'B' && zannocode(2.0) == '2' &&
              zannocode(10.0) == ZANNO_NOCODE && zannocode(2.5) == ZANNO_NOCODE);

// ---- Catalog entries (device descriptions) ---------------------------------------------------

// One catalog entry as vxEntryNext reports it.
struct ZEntryInfo {
  char name[8];
  char type[8];
  uint64_t position;        // the walk's place, 0 to start
};
static_assert(offsetof(ZEntryInfo, type) == 8 && sizeof(ZEntryInfo) == 24);

// An entry's attributes: its data length and its 8-character tag.
struct ZEntryAttr {
  uint64_t length;
  char tag[8];
};
static_assert(sizeof(ZEntryAttr) == 16);

// (library (8), catalog (8), info) -> 0 with the entry after INFO's position in INFO, non-zero
// past the last entry or when the catalog does not exist.
ZSVC(vxEntryNext, ZSV_GFXDEV, 150, int32_t, const char *lib8, const char *catalog8, ZEntryInfo *info)
// (library, catalog, entry name (8), type (8), address receiving the handle) -> 0 when open.
ZSVC(vxEntryOpen, ZSV_GFXDEV, 151, int32_t, const char *lib8, const char *catalog8,
     const char *name8, const char *type8, void **handle)
// (handle, attributes) -> 0.
ZSVC(vxEntryAttrGet, ZSV_GFXDEV, 152, int32_t, void *handle, ZEntryAttr *attr)
// (handle, buffer, length, address receiving the count read) -> 0.
ZSVC(vxEntryRead, ZSV_GFXDEV, 153, int32_t, void *handle, void *buffer, int64_t length, int64_t *got)
// (handle): closes and releases an open entry.
ZSVC(vxEntryRelease, ZSV_GFXDEV, 154, void, void *handle)

// A cached device description: 1048 bytes, chained, keyed by the upper-cased device name. The
// description read from the entry starts with its format byte ("X").
inline constexpr int ZGFX_DEVDESC = 1048;
struct ZGfxDevDesc {
  ZGfxDevDesc *next;
  char name[8];
  char format;
  uint8_t data[ZGFX_DEVDESC - 17];
};
static_assert(offsetof(ZGfxDevDesc, format) == 16 && sizeof(ZGfxDevDesc) == ZGFX_DEVDESC);

// The cache of device descriptions: the chain and the pool its blocks come from.
struct ZGfxDevCache {
  ZGfxDevDesc *head;
  ZPool *pool;
};

// ---- Host task lists --------------------------------------------------------------------------

// One 16-byte place of a host task list: the item's kind ("F", "G", "V" and "Z" own a buffer;
// "D" and "M" take this place and the next one) and its buffer.
struct ZHostListPlace {
  char kind;
  uint8_t pad[7];
  void *buffer;
};
static_assert(sizeof(ZHostListPlace) == 16);

// A block of places, chained; the list's head leads to the first block.
struct ZHostListBlock {
  ZHostListBlock *next;
  uint32_t count;           // places in use
  uint32_t pad;
  ZHostListPlace places[1];
};
static_assert(offsetof(ZHostListBlock, places) == 16);

struct ZHostList {
  ZHostListBlock *head;
  ZPool *pool;              // the pool of the blocks and buffers
};
