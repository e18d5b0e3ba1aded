// e^x - 1, accurate near 0.
#pragma once

double zexpm1(double x);
