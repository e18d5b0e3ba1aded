// The host's numeric formats: one table of values and their texts, checked against both callers
// (the data area's formatted values and the listing's printed values), so that the two never
// write the same number in the same format differently. Texts are unpadded; the data area
// right-aligns them in the format's width.
#pragma once

namespace format_cases {

struct Case {
  double v;
  char kind;  // 'B' BESTw., 'F' w.d, 'E' Ew., 'P' PVALUEw.d
  int w, d;
  const char *text;
};

inline constexpr Case kCases[] = {
    // BESTw.: integers, then the form with more significant digits; exponent without '+' or
    // leading zeros; ties go to fixed notation unless the value is below 1E-5.
    {1, 'B', 12, 0, "1"},
    {-17, 'B', 12, 0, "-17"},
    {0, 'B', 12, 0, "0"},
    {-0.0, 'B', 12, 0, "0"},
    {3.141592653589793, 'B', 12, 0, "3.1415926536"},
    {-42.123456789, 'B', 12, 0, "-42.12345679"},
    {1234567890123.0, 'B', 12, 0, "1.2345679E12"},
    {1.2345678e-5, 'B', 12, 0, "1.2345678E-5"},
    {1e20, 'B', 12, 0, "1E20"},
    {1.5e-7, 'B', 12, 0, "1.5E-7"},
    {0.00012345, 'B', 12, 0, "0.00012345"},
    {0.00004321, 'B', 10, 0, "0.00004321"},
    {1.0 / 3, 'B', 8, 0, "0.333333"},
    {1e-300, 'B', 8, 0, "1E-300"},
    {2.56, 'B', 3, 0, "2.6"},
    {99.9, 'B', 2, 0, "**"},
    // w.d: fixed decimals, no negative zero.
    {0.5, 'F', 8, 2, "0.50"},
    {-0.004, 'F', 8, 2, "0.00"},
    {253.9, 'F', 10, 2, "253.90"},
    {-2.345, 'F', 8, 1, "-2.3"},
    // Ew.: a sign position, w-7 decimals, a signed two-digit exponent.
    {1234.5678, 'E', 10, 0, " 1.235E+03"},
    {-1234.5678, 'E', 10, 0, "-1.235E+03"},
    {5, 'E', 7, 0, " 5E+00"},
    // p-values: below 10^-d as "<.0001".
    {1.2e-57, 'P', 6, 4, "<.0001"},
    {0.0001, 'P', 6, 4, "0.0001"},
    {0.08873, 'P', 6, 4, "0.0887"},
    {0.004, 'P', 5, 2, "<.01"},
};

}  // namespace format_cases
