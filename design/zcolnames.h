// Design-column labels and names: the level texts of design variables, the effect-label scheme,
// the column-name records and list, the valid-name rule and the uniqueness of column names.
#pragma once

#include <cstdint>

#include "design/zdesign.h"

struct ZLabelLevel;

// Naming record of one variable (design variable or CLASS variable).
struct ZLabelVar {
  char name[32];
  char reflev[32];
  char text[256];
  char label[256];
  int32_t nfl;              // format length (0 without a format)
  int32_t nflen;
  int32_t cprefix;          // name-prefix count, -1 automatic
  int32_t lprefix;          // label-prefix count, -1 automatic
  int32_t namelimit;        // 0: the host's limit
  int32_t sepnvlen;
  const char *sepnv;        // separator of variable label and level label (null: one blank)
  ZLabelLevel *levels;
  char order;
  int32_t varnum, nclasses, classnum, index;
  uint8_t numeric;          // level labels left-justified together
  uint8_t reflevfound, firstinfun, orthcoding;
};

// Record of one level.
struct ZLabelLevel {
  ZLabelLevel *next;
  char cls[32];             // level value
  char label[256];          // level label; after zvalidname: variable label, separator, level label
  char codename[32];        // parameterisation name
  char codelabel[256];      // parameterisation label
  ZLabelVar *owner;
  char namepart[32];        // name prefix of the variable and the valid level value
  double freq;
  uint8_t addflag;
};

// Record of one numeric variable.
struct ZLabelQuant {
  char name[32];
  char label[256];
};

// Naming record of one design column.
struct ZLabelEffect {
  char name[32];
  char label[256];
  ZLabelLevel **classlevels;  // design-variable members, crossed, nested
  ZLabelQuant **quants;
  int32_t nclass;
  int32_t nquant;
  int32_t nouter;             // leading entries that are not nested members
  int32_t sepintlen;
  const char *sepint;         // separator of label pieces (null: " * ")
  uint8_t quantfirst;
  int32_t funcnum, effectnum;
};

// Level texts of design variables (Part of the column labels).
void zefflabels(ZLevRequest *req, ZDesignVar *dv);
void zefflabelslist(ZLevRequest *req, int count, const int32_t *list);
// Effect-label scheme.
void zcollabel(ZDesign *design, ZPool *pool, int effect, int longest);
void zdesigncolnames(ZLevRequest *req, int count, const int32_t *list);
int zcollevtext(ZDesign *design, const ZEffect *effect, char *out, const uint32_t *row);
int zcollabellen(ZDesign *design, const ZEffect *effect, const uint32_t *row);
void zcollevtextvar(ZDesign *design, const ZEffect *effect, const uint32_t *row, char **buffers,
                    const void **pointers);
// Column COL's parameter as the estimates table shows it: its effect's name, then the levels
// of its CLASS members, one blank before each ("celltype large", where the column's name is
// "celltypelarge"), into OUT (CAP bytes, NUL-terminated, cut between two characters). Its
// length; 0 when the column has no CLASS level in its label (its name serves).
int zcolparmlabel(const ZDesign *design, int col, char *out, int cap);

// Column-name list.
int zcolnames(ZLevRequest *req);
ZLabelVar *zlabelvarnew(int count, ZPool *pool);
void zvalidname(ZLabelVar *records, int count);
void zlabeffbuild(ZLabelEffect *records, int count);
int zlabeffdump(ZLabelEffect *records, int count);
int zlabvardump(ZLabelVar *records, int count);
void zcolnamesuffix(ZLabelEffect *records, int count, int length, const char *suffix, int suffixlen, int mode);

// The rule of names made from levels (zvalidname.cpp, whose opening comment states it).
// The valid-name rule on a left-justified field of LENGTH bytes.
void zvalidvarname(char *field, int length);
// A finished column name of LEN bytes made a valid name of at most N bytes (32 when N is not
// 1 .. 32) unless VALIDVARNAME is ANY; NAME has room for LEN + 1 bytes (a '_' may go before a
// leading digit). Returns the new length.
int zvalidcolname(char *name, int length, int n);
// The one-field form of the valid-name rule.
int zvalidnamefld(void *context, char *field, int length, int mode);
// Unique names: cuts the N names to the working width and numbers repeats of an earlier name or
// of one of the NRESERVED reserved ones; a name that grows takes a block of POOL. Whether a name
// took a number.
bool zuniquenames(char **names, int n, const char *const *reserved, int nreserved, ZPool *pool);
// Unique column names (step of zlev): zuniquenames over the design's column names with the
// request's reserved names (ZLevRequest::reserved).
void zcolnamesunique(ZLevRequest *req);
// The column of design B that stands for column I of design A (two levelizations of one model,
// such as the model's and a BY group's): the column with the same name and label; when none has
// both, the one column of B with the same label, provided that the label is not empty and names
// one column in each design (the uniqueness step numbers names that became equal, a-b and a b, in the order of the
// levels the design has, so a group that lacks one of them numbers the other differently). -1
// when no column of B stands for it. A missing name or label counts as empty.
int zcolmatch(const ZDesign *a, int i, const ZDesign *b);
// Column I's name or label from a design's list TEXTS; "" when the list or the entry is missing.
inline const char *zcoltext(char *const *texts, int i) { return texts && texts[i] ? texts[i] : ""; }
// Field routines of column names (zcolnames.cpp).
int zfldjoinnb(char *field, const char *a, const char *b, int fieldlen, int alen, int blen);
void zfldleft(const char *source, char *target);
int zfldjoinsep(char *field, const char *text, int fieldlen, int textlen, const char *sep,
                int seplen);
