// Blank-padded fields and byte strings. A field is (pointer, length), padded on the right with
// blanks (0x20), not NUL-terminated; bytes compare as unsigned values.
#pragma once

#include <cstdint>

// Status of zitoafld when the value does not fit (the field is then filled with '*').
inline constexpr uint32_t ZST_FIELD_NARROW = 0x8000200d;

// zfldcopy.cpp: copying into fields.
void zfldcopy(const void *src, int32_t slen, void *dst, int32_t dlen);
int32_t zstrtofld(const void *src, int32_t slen, void *dst, int32_t dlen);
// ztrimlen.cpp: lengths.
uint64_t ztrimlen(const void *field, uint64_t len);
uint64_t zstrlen0(const char *text);
// The length of TEXT (LEN bytes) cut to at most LIMIT bytes without splitting a UTF-8 character:
// LEN when it fits, else LIMIT or less, back to the start of the character the limit falls in.
uint64_t zutf8cut(const void *text, uint64_t len, uint64_t limit);
// zitoafld.cpp: an integer right-justified in a field.
uint32_t zitoafld(int64_t value, void *field, int32_t len);
// zfldalign.cpp: left, right or centre alignment in place ('L', 'R', 'C', either case).
void zfldalign(void *field, uint32_t len, uint32_t code, uint32_t *trimmed, uint32_t *start);
uint32_t zfldalignlen(void *field, uint32_t len, uint32_t code);
// zfldcmp.cpp: comparisons; the signed 1-based position of the first difference, 0 when equal.
int32_t zfldcmp(const void *a, int64_t alen, const void *b, int64_t blen);
int32_t zfldcmpci(const void *a, int64_t alen, const void *b, int64_t blen, int64_t arg);
// zkeycmp.cpp: a key at OFFSET of two records: bytes (KLEN > 0), i32 (0) or double (< 0).
int32_t zkeycmp(const void *a, const void *b, int32_t klen, int32_t offset);
// zmemsearch.cpp: searching.
uint32_t zmemchri(const void *buf, uint32_t len, int byte);
int32_t zmemfind(const void *hay, uint32_t len, const void *needle, int32_t nlen);
int64_t zmemspn(const void *buf, int64_t len, const void *set, int64_t setsize);
int64_t zmemindex(const void *buf, int64_t len, int byte);
int64_t zmemskip(const void *buf, int64_t len, int byte);
// zmemfill.cpp: filling, testing and translating.
int32_t zmemallis(int byte, const void *buf, int64_t len);
int32_t zmemallis0(int byte, const void *buf, uint64_t len);
void zmemfill(void *buf, int byte, int64_t len);
void zmemrepl(void *buf, int64_t len, int newbyte, int oldbyte);
void zmemxlat(void *buf, uint32_t len, const void *to, const void *from, int32_t setsize);
// zmemcopy.cpp: copying and comparing bytes.
void zmemcopy(const void *src, void *dst, int64_t len);
void zmemmove(const void *src, void *dst, int64_t len);
int32_t zmemcmp3(const void *a, const void *b, int64_t len);
void zstrcopy0(const char *src, char *dst);
// zascii.cpp: ASCII case in place.
void zasciiupper(void *buf, int64_t len);
void zasciilower(void *buf, int64_t len);
