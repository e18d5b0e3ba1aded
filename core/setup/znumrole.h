// A variable in a role that needs numbers (znumrole.cpp).
#pragma once

struct ZVarDesc;

// When the variable D is a character variable, message 325/9462 names it and its ROLE (a phrase
// that ends the sentence "so it cannot be ...", with a hint after a colon where one helps), NOTE
// (a message of set 325, 0 for none) follows, and the step ends with 2000; the host adds the cell
// of the data that made the variable character. True when the variable was refused.
bool znumericrole(const ZVarDesc *d, const char *role, int note = 0);
