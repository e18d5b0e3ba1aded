// Name-value registry client and log lines. Names and texts are UTF-16; a name length below 1
// means the name is NUL-terminated. The trace switch OSENV.MYR_VXNR_DEBUG (a registry flag, asked
// at every call) writes every access to the log at level 1. The log object is field 26 of the
// kernel object; without one nothing is logged. No routine here fails: failures are logged and
// the default is used.
#pragma once

#include <cstdint>

// Statuses of the client (printed through the log object's status text).
inline constexpr uint32_t ZST_NR_NOTNUM = 0x8c7fe8c8;   // value is not a valid number
inline constexpr uint32_t ZST_NR_NOTKEY = 0x8c7fe8c9;   // value not in the keyword list
inline constexpr uint32_t ZST_NR_LIMIT = 0x8c7fe8ca;    // a counter reached its limit
inline constexpr int64_t ZNR_NOTNUM = -9007199254740992LL;   // zwcstonum: not a number

// znrread.cpp
int32_t vxnrtget(const char16_t *name, int32_t len, char16_t *buf, int32_t cap);
int64_t vxnrlget(const char16_t *name, int32_t len, int64_t deflt);
double vxnrdget(const char16_t *name, int32_t len, double deflt);
int64_t zwcstonum(const char16_t *text);
// znrlook.cpp: pairs of (const char16_t *keyword, int64_t value) ended by a null keyword.
int32_t vxnrlook(const char16_t *name, int32_t len, int32_t deflt, ...);
// znrlimit.cpp
int64_t vxnrlimit(const char16_t *name, int32_t len, int64_t initial);
// zlogline.cpp: the log object's operations (formats are UTF-16; %s and %S UTF-16 text, %hs
// narrow text, %.*S a length and a text).
uint32_t zlogprintf(void *log, int level, const char16_t *fmt, int64_t zero, ...);
uint32_t zlogstatus(void *log, int level, uint32_t status, ...);
uint32_t zlogformat(void *log, const char16_t *fmt, int64_t zero, char16_t *buf, int64_t cap,
                    int64_t *len, ...);

// Shared by the client routines (znrread.cpp).
bool znrtrace();
int32_t znrname(const char16_t *name, int32_t len);
int64_t znrreadtext(const char16_t *name, int32_t len, char16_t *buf, int32_t cap,
                    const char *routine);
int64_t znrreadint(const char16_t *name, int32_t len, int64_t deflt, const char *routine);
void znrfail(const char16_t *service, const char16_t *name, int32_t len, const char *routine,
             uint32_t status);
