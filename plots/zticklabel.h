// Tick label formatting: the one routine that turns an axis, reference-line or intersection
// value into its label text (see zticklabel.cpp).
#pragma once

#include <cstdint>

// VALUE formatted by the host's number formatter into a 10-character left-aligned field with
// format code *CODE; with SHORTEN the redundant zeros of "0.", "-0." and ".0E" are dropped.
// *DIGITS receives the number of digits after the decimal point (before the exponent letter),
// 0 without a point; an exponent form replaces *CODE by minus that count (-1 without a point),
// so that the next label of the axis takes the same form. OUT, when not null, receives the 10
// bytes of the field. Returns the length of the text.
int32_t zticklabel(char *out, double value, int32_t *digits, int32_t *code, int32_t shorten);
