// Host services of messages, options, macro variables, host strings, procedures, modules,
// callbacks, pools and floating point (see zsvcnum.h for the numbering).
//
// Services that the host numbers keep their numbers (vector.slot); the others take the next free
// entry of their area's vector. Where the callers pass extra words that the host ignores, the
// declaration still lists them so that every call site reads as the host expects.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "host/zhostctx.h"
#include "host/zsvcnum.h"

// ---- Step end, messages and log lines -------------------------------------------------------

// (code, 0): sets the step's return code. With a non-zero code it does not return: control
// leaves the procedure step into the host. With 0 it returns the step's return code.
ZSVC(vxStepEnd, 39, 4, int, int code, int zero)
// (set, number, substitution arguments...): issues a catalogued note, warning or error. A name
// is passed as its length then its text ("%.*s" in the catalogue text), a word as NUL-terminated
// text ("%s"), a number as itself ("%d" for int, "%g" for double).
ZSVC(vxMessageIssue, 39, 70, int, int set, int number, ...)
// (0, status): prints the host's text for a failed host status.
ZSVC(vxStatusReport, 39, 130, int, int zero, uint32_t status)
// (text): writes one internal-error line to the log and returns.
ZSVC(vxInternalErrorLog, 206, 6, void, const char *text)
// (requested bytes, or 2147483647 for a size beyond the module's guard): reports a failed or
// refused allocation and returns; the procedure then ends the step with 1016.
ZSVC(vxNoMemoryReport, 39, 38, void, int64_t size)
// (set, number, &text, &length): the catalogued text and its length; 0, or non-zero when the
// message does not exist (text null, length 0).
ZSVC(vxMessageTextGet, 0, 95, int, int set, int number, const char **text, int64_t *length)
// (buffer, length, set, number, substitution arguments...): copies the catalogued text with its
// arguments into the buffer, blank-filling the rest; never writes beyond the length. Returns the
// length written, negative when the message does not exist.
ZSVC(vxMessageTextFill, 39, 74, int, char *buffer, int length, int set, int number, ...)
// (printf-style format, arguments...): writes one note line to the log.
ZSVC(vxLogNotePrintf, 39, 89, int, const char *format, ...)
// (buffer, i32 buffer size, format, arguments...): the number of characters written, never
// beyond the buffer size (the text is NUL-terminated when the size is at least 1).
ZSVC(vxStringPrintf, 39, 79, int, char *buffer, int size, const char *format, ...)
// (): the host's output line size.
ZSVC(vxLineSizeGet, 39, 450, int)

// (format, arguments...): writes one line to the log as it is.
ZSVC(vxLogPrintf, ZSV_MSG, 0, int, const char *format, ...)
// Trace printing to the log: (destination 0, mode).
ZSVC(vxPrintModeSet, ZSV_MSG, 1, void, int dest, int mode)
// (0, text, length or -1 for NUL-terminated, column): text at a 1-based column of the line.
ZSVC(vxPrintText, ZSV_MSG, 2, void, int dest, const char *text, int64_t length, int column)
// (0, format, value): one double formatted printf-style.
ZSVC(vxPrintFormat, ZSV_MSG, 3, void, int dest, const char *format, double value)
// (0, value, width, flag): an integer right-justified in the width.
ZSVC(vxPrintInt, ZSV_MSG, 4, void, int dest, int64_t value, int width, int flag)
// (0, text): a whole line.
ZSVC(vxPrintLine, ZSV_MSG, 5, void, int dest, const char *text)
// (0, text, text length, count, 0): the text repeated count times.
ZSVC(vxPrintRepeat, ZSV_MSG, 6, void, int dest, const char *text, int length, int count, int zero)
// (0): ends the line.
ZSVC(vxPrintNewline, ZSV_MSG, 7, void, int dest)

// ---- System options, macro variables, names and text ----------------------------------------

// ("DEBUG", work buffer) -> the option's value as NUL-terminated text in host storage that stays
// valid for the host's life (the work buffer is not written), or null when the option is not
// known.
ZSVC(vxOptionStringGet, ZSV_OPT, 0, const char *, const char *name, char *work)
// (name, name length, 0, 0, 0, &double, 0, 0) -> 0 on success: the option's numeric value
// (on/off options give 1 and 0).
ZSVC(vxOptionNumberGet, ZSV_OPT, 1, int, const char *name, int64_t length, int64_t, int64_t,
     int64_t, double *value, int64_t, int64_t)
// (name, &value) -> non-zero when the on/off system option is set; value receives 1 or 0.
ZSVC(vxOptionGet, ZSV_OPT, 2, int, const char *name, int64_t *value)
// (name, name length, 0, 0, 0, &buffer pointer, &length (buffer size on entry, value length on
// return), 0, task memory context) -> 0 on success; 1 when the buffer is too small (length then
// holds the size needed); negative when the option is not known.
ZSVC(vxOptionValueGet, ZSV_OPT, 3, int, const char *name, int64_t length, int64_t, int64_t,
     int64_t, char **buffer, int64_t *value_length, int64_t, void *memctx)
// (task memory context) -> the macro-variable scope handle of the task.
ZSVC(vxClockSeedGet, ZSV_OPT, 4, void *, void *memctx)
// (scope, name, name length, &double, 'N', 0) -> negative when the macro variable does not exist;
// otherwise 0 and its value as a number (the missing value when its text is not a number).
ZSVC(vxMacroGet, ZSV_OPT, 5, int, void *scope, const char *name, int64_t length, double *value,
     int kind, int64_t)
// (memory-context word, task context) -> the macro-variable scope of the host task.
ZSVC(vxMacroScopeGet, 40, 277, void *, void *memctx, void *task)
// (scope, name, i32 name length, value, i32 value length, 70, 0) -> status: creates or replaces
// a macro variable.
ZSVC(vxMacroSet, 49, 31, int, void *scope, const char *name, int length, const char *value,
     int value_length, int kind, int64_t)
// () -> the host's longest variable name (32).
ZSVC(vxNameLengthGet, ZSV_OPT, 6, int)
// (0, text, length): non-zero when the host skips the entry of that name (a blank name).
ZSVC(vxEntryCheck, 39, 188, int, int zero, const char *text, int64_t length)
// (text, length): upper-cases in place (through the national-language object when active).
ZSVC(vxTextUpcase, 0, 331, void, char *text, int64_t length)
// (a, a length, b, b length, 0): the multi-byte case-blind comparison of two blank-padded fields,
// with the result rule of zfldcmpci.
ZSVC(vxTextCompareNls, 4, 65, int, const uint8_t *a, int64_t alen, const uint8_t *b, int64_t blen,
     int64_t)
// (context 0, buffer, length) -> new length of a copied name, never above the length given.
ZSVC(vxTextTrim, ZSV_OPT, 7, int64_t, void *, char *buffer, int64_t length)

// (token, 33-byte buffer, 33, 102) -> the length of the token's name in the host's normal form,
// written into the buffer; -1 when the name cannot be normalised (the caller then takes 32).
ZSVC(vxNameNormalize, ZSV_OPT, 9, int, const void *token, char *buffer, int size, int mode)

// National-language services of the session's encoding.
// Encoding description: the signed byte at offset 20 is the largest number of bytes a character.
struct ZNlsEncoding {
  uint8_t reserved[20];
  int8_t maxbytes;
  uint8_t reserved2[11];
};
static_assert(offsetof(ZNlsEncoding, maxbytes) == 20);
// A text object of one encoding, with the character-count and leading-bytes operations below.
struct ZTextObj;
// Descriptor of vxTextCharBytes: text, byte length twice, then flags that the operation fills.
struct ZTextDesc {
  const char *text;
  int64_t bytes;
  int64_t bytes2;
  uint64_t flags[2];
};
// (national-language object, encoding number, &description, host context) -> 0 on success.
ZSVC(vxNlsTranscode, ZSV_OPT, 10, int, void *nls, uint32_t encoding, const ZNlsEncoding **desc,
     ZHostContext *ctx)
// (national-language object, encoding number, 0, &text object) -> 0 on success.
ZSVC(vxNlsConvert, ZSV_OPT, 11, int, void *nls, uint32_t encoding, int64_t, ZTextObj **obj)
// (text object, text, byte length, &count, 0, 0) -> 0 on success: the number of characters.
ZSVC(vxTextCharCount, ZSV_OPT, 12, int, ZTextObj *obj, const char *text, int64_t bytes,
     int64_t *count, int64_t, int64_t)
// (text object, &descriptor, n, 0) -> the byte length of the first n characters of the text.
ZSVC(vxTextCharBytes, ZSV_OPT, 13, int64_t, ZTextObj *obj, ZTextDesc *desc, int64_t n, int64_t)
// (text object): releases it.
ZSVC(vxTextObjRelease, ZSV_OPT, 14, void, ZTextObj *obj)

// ---- Host strings ---------------------------------------------------------------------------
// A host string is an opaque handle (ZHostString *) owned by the host for the step; output
// objects take it as an attribute value of type 66. The output system reads its text with
// vxStringText.
struct ZHostString;
// (text, length, or -1 for NUL-terminated) -> host string.
ZSVC(vxStringNew, 329, 18, ZHostString *, const char *text, int64_t length)
// (set, number) -> host string of the catalogued text (set 0: the shared column labels).
ZSVC(vxStringFromMessage, 329, 16, ZHostString *, int set, int number)
// (set, number, substitution arguments...) -> host string with the arguments substituted.
ZSVC(vxStringFromMessageFmt, 329, 17, ZHostString *, int set, int number, ...)
// (format, format length or -1, arguments...) -> host string formatted printf-style.
ZSVC(vxStringPrintfNew, 329, 19, ZHostString *, const char *format, int64_t length, ...)
// (string, &length) -> the string's text (not NUL-terminated) and its length in bytes.
ZSVC(vxStringText, ZSV_OPT, 8, const char *, ZHostString *str, int64_t *length)

// ---- Procedures, modules, callbacks and tasks -----------------------------------------------

// () -> handle of the procedure being run.
ZSVC(vxProcCurrentGet, ZSV_PROC, 0, void *)
// (handle) -> information record (ZProcInfo below).
ZSVC(vxProcInfoGet, ZSV_PROC, 1, void *, void *proc)
// (address of a handle field, 8-character module name, 3, 1, 0, 1) -> 0 on success: loads the
// separately built module lib<name>.so from the module directory into the handle field.
ZSVC(vxModuleLoad, ZSV_PROC, 2, int, void **handle, const char *name8, int, int, int, int)
// (module handle, &entry) -> 0 on success: the procedure entry of a loaded module.
ZSVC(vxModuleEntryGet, ZSV_PROC, 3, int, void *handle, void **entry)
// (function, &entry, task memory context, module handle) -> 0: the host-callable entry of a
// module function, stored in the entry field.
ZSVC(vxCallbackWrap, 0, 76, int, void *fn, void **entry, void *memctx, void *module)
// (entry): releases a wrapped entry; the caller then clears its field.
ZSVC(vxCallbackRelease, 1, 6, int, void *entry)
// (module function): registers the task's event hook.
ZSVC(vxHandlerSet, ZSV_PROC, 4, int, void *fn)
// (task memory context, procedure record), (task memory context, area).
ZSVC(vxTaskAttach, ZSV_PROC, 5, int, void *memctx, void *record)
ZSVC(vxTaskAreaBind, ZSV_PROC, 6, int, void *memctx, void *area)
// (0) -> task handles that the caller keeps in its parser area.
ZSVC(vxTaskHandleAGet, ZSV_PROC, 7, uint64_t, int)
ZSVC(vxTaskHandleBGet, ZSV_PROC, 8, uint64_t, int)
ZSVC(vxTaskHandleCGet, ZSV_PROC, 9, uint64_t, int)
// (0) -> host value handed to the formatter.
ZSVC(vxContextValueGet, ZSV_PROC, 10, uint64_t, int)
// (code, 8-character blank-padded image name, mode) -> 0 when the image is loaded.
ZSVC(vxImageLoad, ZSV_PROC, 11, int, int code, const char *name8, int mode)

// Procedure information record of vxProcInfoGet: the first field leads to a record whose field
// at 0x30 points to the procedure's name (NUL-terminated, upper case); the record's own field at
// 0x30 points to the name of the statement the parser has just finished (empty text when none).
struct ZProcInfo {
  const struct ZProcInfo *proc;   // the procedure's own record
  uint64_t reserved[5];
  const char *name;               // 0x30
  uint64_t reserved2;
};
static_assert(offsetof(ZProcInfo, name) == 0x30);

// Task block (host context slot 4): slot 9 leads to a record whose slot 10 is the task's
// procedure record (slot 4 the procedure context, slot 20 the parser area); slot 34 is the task
// memory context.
enum : int { ZTASK_SLOT_PROCLINK = 9, ZTASK_SLOT_MEMCTX = 34, ZTASK_NSLOTS = 64 };
enum : int { ZPROCLINK_PROCREC = 10 };  // the task-link record's slot of the procedure record
enum : int { ZPROCREC_CTX = 4, ZPROCREC_PARSER = 20, ZPROCREC_NSLOTS = 32 };

// ---- Pools and memory -----------------------------------------------------------------------

// (initial size, block size, flags) -> pool or null.
ZSVC(vxPoolCreate, 39, 32, ZPool *, int64_t initial, int64_t block, uint32_t flags)
// (pool): deletes the pool with every block allocated from it and its child pools; null accepted.
ZSVC(vxPoolDelete, 39, 35, void, ZPool *pool)
// (&pool, 0, initial size, flags, task memory context) -> non-zero on failure: a pool that is
// deleted with its parent (the task pool).
ZSVC(vxPoolCreateChild, 0, 118, int, ZPool **pool, int64_t, int64_t initial, uint32_t flags,
     void *memctx)
// (pool, block, -1, new size, 0x1006) -> block: grows a block (null on the first growth) to the
// new size keeping its contents; null when the pool cannot give the memory.
ZSVC(vxPoolRealloc, ZSV_POOL, 0, void *, ZPool *pool, void *block, int64_t, uint64_t size,
     uint32_t flags)
// (block, 0): fills the caller's block; its first u32 is the host's memory bound in bytes.
ZSVC(vxMemoryLimitGet, ZSV_POOL, 1, void, void *block, int)

// ---- Floating point -------------------------------------------------------------------------

// The module's one routine for raising an exception hands the exception code to this host hook,
// which records it and returns.
ZSVC(vxFpExceptionRaise, ZSV_FPE, 0, void, uint32_t code)
// (kind, routine name, first argument, second argument, &result) -> 0: reports a math error of a
// run-time math function in double precision (kind: 1 domain, 2 singularity, 3 overflow,
// 4 underflow, 5 total loss of significance); the host may replace the result.
ZSVC(vxMathErrorHandle, ZSV_FPE, 1, int, int kind, const char *routine, double a, double b,
     double *result)
