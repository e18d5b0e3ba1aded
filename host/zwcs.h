// UTF-16 text: 16-bit code units (surrogate pairs are not interpreted), measured, copied,
// filled, compared and case-mapped with the module's own tables (zcasetab.h).
#pragma once

#include <cstdint>

// zwcslen.cpp
uint64_t zwcslen0(const char16_t *text);
uint64_t zwcstrimlen(const char16_t *text, uint64_t len);
// zwcscase.cpp: one unit through the 16-bit tables; texts in place.
char16_t zwcunitlower(char16_t u);
char16_t zwcunitupper(char16_t u);
void zwcsupper(char16_t *text, uint64_t len);
void zwcslower(char16_t *text, uint64_t len);
void zwcsupperx(char16_t *text, uint64_t len);
void zwcslowerx(char16_t *text, uint64_t len);
// zwcscmp.cpp
int32_t zwcsieq(const char16_t *a, uint64_t alen, const char16_t *b, uint64_t blen);
int32_t zwcsfldcmpci(const char16_t *a, int64_t alen, const char16_t *b, int64_t blen);
int32_t zwcscmp3(const char16_t *a, const char16_t *b, int64_t len);
// zwcsfill.cpp
void zwcscopy0(const char16_t *src, char16_t *dst);
void zwcsfill(char16_t *text, char16_t unit, int64_t len);
int32_t zwcsallis(char16_t unit, const char16_t *text, uint64_t len);
int64_t zwcsskip(const char16_t *text, int64_t len, char16_t unit);
