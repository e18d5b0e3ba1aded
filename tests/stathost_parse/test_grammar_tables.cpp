// The generated grammar descriptors: header values and the format of the fifteen tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "stathost/parse/grammars.h"
#include "zgprobit.h"
#include "zgsurv.h"

namespace {

// Pairs one generated grammar with the counts its tables are checked against. The terminal,
// selection and repair counts are read from the descriptor itself.
struct Sizes {
  const char *name;
  const ZGrammar *g;
  int nrules, nnonterm, nactions, nbody, nargs;
};

// Each test runs its checks over both grammars. SCOPED_TRACE puts the name given here into a
// failure, and the terminal test also looks for that name with "$" added, such as "VELMORA$".
std::vector<Sizes> grammars() {
  return {{"VELMORA", stathost::parse::survival_grammar(), zgsurv_nrules, zgsurv_nnonterm,
           zgsurv_nactions, zgsurv_nbody, zgsurv_nargs},
          {"PROBIT", stathost::parse::probit_grammar(), zgprobit_nrules, zgprobit_nnonterm,
           zgprobit_nactions, zgprobit_nbody, zgprobit_nargs}};
}

std::string term(const ZGrammar *g, int t) {
  // Terminal numbers start at 1, so terminal t has its offset in entry t - 1. The offset leads to
  // a length byte with the characters right after it, which is why the string is built from a
  // pointer and a length.
  const uint8_t *p = zgramu8(g, ZGT_TERMNAMES) + zgramu16(g, ZGT_TERMOFF)[t - 1];
  return std::string(reinterpret_cast<const char *>(p + 1), p[0]);
}

TEST(GrammarTables, Header) {
  for (const auto &s : grammars()) {
    const ZGrammar *g = s.g;
    SCOPED_TRACE(s.name);
    EXPECT_EQ(g->format, 1);
    // Terminals and nonterminals share one numbering: terminals take 1 to T, and nonterminal A is
    // symbol T + 1 + A. The start symbol is therefore nonterminal 0.
    EXPECT_EQ(g->startsym, g->ntermin + 1);
    EXPECT_EQ(g->costforbid, 127);
    EXPECT_EQ(g->repairbound, 63);
    EXPECT_EQ(g->nclasses, 19u);
    EXPECT_GT(g->nselect, 0);
    EXPECT_GT(g->nrepair, 0);
    for (int i = 0; i < 15; ++i) EXPECT_NE(g->table[i], nullptr) << i;
    for (uint8_t b : g->reserved1) EXPECT_EQ(b, 0);
    for (uint8_t b : g->reserved2) EXPECT_EQ(b, 0);
  }
}

TEST(GrammarTables, TerminalsInTheirOrder) {
  const char *classes[] = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME",
                           "DATETIME", "MISSING", "VLITERAL", "CATNAME", "MYRDS", "RESERVED1",
                           "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};
  for (const auto &s : grammars()) {
    const ZGrammar *g = s.g;
    SCOPED_TRACE(s.name);
    int T = g->ntermin;
    for (int t = 1; t <= 19; ++t) EXPECT_EQ(term(g, t), classes[t - 1]);
    EXPECT_EQ(term(g, T), "$$$");
    // Terminal 20 is the first one in sorted order, so the comparison starts with the pair 20 and
    // 21 and stops before T, whose "$$$" stands outside the order.
    for (int t = 21; t < T; ++t) EXPECT_LT(term(g, t - 1), term(g, t)) << t;  // byte order
    // The order table is the identity over 1 to T, closed by a 0 in the entry after the last
    // terminal.
    for (int t = 1; t <= T; ++t) EXPECT_EQ(zgramu16(g, ZGT_TERMORDER)[t - 1], t);
    EXPECT_EQ(zgramu16(g, ZGT_TERMORDER)[T], 0);
    // Punctuation first, the words after it, "|" last; procedure keywords stored with "$".
    EXPECT_EQ(term(g, 20), "(");
    EXPECT_EQ(term(g, T - 1), "|");
    std::set<std::string> all;
    for (int t = 1; t <= T; ++t) all.insert(term(g, t));
    for (const char *w : {")", "*", ",", "-", "/", ":", "=", "@", "[", "]", "_ALL_", "_CHARACTER_",
                          "_CHAR_", "_NUMERIC_", "MODEL", "CLASS", "DEBUG$", "OUTCORE$"})
      EXPECT_TRUE(all.count(w)) << w;
    EXPECT_TRUE(all.count(std::string(s.name) + "$"));
  }
}

TEST(GrammarTables, RulesAndStartRule) {
  for (const auto &s : grammars()) {
    const ZGrammar *g = s.g;
    SCOPED_TRACE(s.name);
    // A rule's body starts at off[r] with its symbol count, followed by the symbols. A positive
    // value up to T is a terminal, a larger one a nonterminal, and a negative value -a stands for
    // action a.
    const int16_t *body = zgrami16(g, ZGT_RULEBODY);
    const uint16_t *off = zgramu16(g, ZGT_RULEOFF);
    const uint16_t *head = zgramu16(g, ZGT_RULEHEAD);
    int T = g->ntermin;
    // Rule 0: nonterminal 0 -> statement ENDJB $$$, stored last symbol first.
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(head[0], 0);
    ASSERT_EQ(body[0], 3);
    EXPECT_EQ(body[1], T);
    EXPECT_EQ(body[2], ZTK_ENDJB);
    EXPECT_GT(body[3], T + 1);
    for (int r = 0; r < s.nrules; ++r) {
      // These two are ASSERTs because the offset and the count serve as indexes right after; going
      // on with bad ones would read outside the body table.
      ASSERT_LT(off[r], s.nbody);
      int n = body[off[r]];
      ASSERT_LE(off[r] + n, s.nbody);
      EXPECT_LT(head[r], s.nnonterm);
      for (int i = 1; i <= n; ++i) {
        int sym = body[off[r] + i];
        if (sym < 0) {
          EXPECT_LE(-sym, s.nactions);
        } else
          EXPECT_TRUE(sym >= 1 && sym <= T + s.nnonterm) << sym;
      }
      if (r + 1 < s.nrules) {
        // Bodies lie end to end without gaps. Rule 0 has 3 symbols and takes 4 cells, so rule 1
        // starts at offset 4.
        EXPECT_EQ(off[r + 1], off[r] + n + 1);
      }
    }
  }
}

TEST(GrammarTables, SelectionTableIsConsistent) {
  for (const auto &s : grammars()) {
    const ZGrammar *g = s.g;
    SCOPED_TRACE(s.name);
    const int16_t *sel = zgrami16(g, ZGT_SELECT);
    const int16_t *base = zgrami16(g, ZGT_SELBASE);
    const uint16_t *head = zgramu16(g, ZGT_RULEHEAD);
    const int16_t *body = zgrami16(g, ZGT_RULEBODY);
    const uint16_t *off = zgramu16(g, ZGT_RULEOFF);
    int T = g->ntermin;
    int pairs = 0;
    for (int A = 0; A + 1 < s.nnonterm; ++A) {  // the last nonterminal marks the empty cells
      for (int t = 1; t <= T; ++t) {
        // The rows of all nonterminals are laid over each other in one array. The cell for
        // nonterminal A and terminal t is at base[A] + t, which can fall before or past the array
        // for pairs that have no entry.
        long i = static_cast<long>(base[A]) + t;
        if (i < 0 || i >= g->nselect) continue;
        int e = sel[i];
        // An entry holds the rule number plus 1, with the sign as a flag: both 5 and -5 mean rule
        // 4.
        int r = std::abs(e) - 1;
        ASSERT_GE(r, 0);
        ASSERT_LT(r, s.nrules);
        // A cell reached from row A may belong to another row that shares the space. The head of
        // the rule found there tells whose cell it is, so only a rule with head A counts as an
        // entry of A.
        if (head[r] != A) continue;
        ++pairs;
        // A negative entry marks a rule chosen by what follows: its body derives nothing here
        // (it is empty, or holds only actions and nonterminals).
        if (e < 0) {
          int n = body[off[r]];
          for (int k = 1; k <= n; ++k) EXPECT_FALSE(body[off[r] + k] >= 1 && body[off[r] + k] <= T);
        }
      }
    }
    EXPECT_GT(pairs, 0);
    // The empty cells hold one value whose rule belongs to no reachable nonterminal.
    std::set<int> fill;
    for (int i = 0; i < g->nselect; ++i)
      if (head[std::abs(sel[i]) - 1] == s.nnonterm - 1) fill.insert(sel[i]);
    EXPECT_LE(fill.size(), 1u);
  }
}

TEST(GrammarTables, ActionsAndArguments) {
  std::set<int> known = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                         27, 29, 30, 31, 33, 34, 35, 36, 38, 39};
  for (const auto &s : grammars()) {
    const ZGrammar *g = s.g;
    SCOPED_TRACE(s.name);
    const int16_t *op = zgrami16(g, ZGT_ACTOP);
    const int16_t *argoff = zgrami16(g, ZGT_ACTARGOFF);
    const int16_t *args = zgrami16(g, ZGT_ACTARGS);
    // The action tables run to at least 512 entries. Those after the last real action must hold
    // operation 0 and argument offset -1.
    for (int a = 0; a < std::max(512, s.nactions); ++a) {
      if (a >= s.nactions) {
        EXPECT_EQ(op[a], 0);
        EXPECT_EQ(argoff[a], -1);
        continue;
      }
      EXPECT_TRUE(known.count(op[a])) << op[a];
      // An offset of -1 means the action has no arguments. Otherwise args holds a count at that
      // offset and the arguments after it, so offset 10 with count 3 uses cells 10 to 13 and needs
      // at least 14 cells.
      if (argoff[a] >= 0) {
        ASSERT_LT(argoff[a], s.nargs);
        EXPECT_LE(argoff[a] + 1 + args[argoff[a]], s.nargs);
      }
      if (op[a] == ZOP_DSOPT || op[a] == ZOP_DSDEFAULT) {
        EXPECT_EQ(args[argoff[a]], 10);
      }
    }
  }
}

TEST(GrammarTables, Costs) {
  for (const auto &s : grammars()) {
    const ZGrammar *g = s.g;
    SCOPED_TRACE(s.name);
    const uint8_t *del = zgramu8(g, ZGT_DELCOST);
    const uint8_t *ins = zgramu8(g, ZGT_INSCOST);
    int T = g->ntermin;
    EXPECT_EQ(del[ZTK_ENDJB - 1], 10);
    for (int t = ZTK_NAMEX; t <= ZTK_MISSING; ++t) EXPECT_EQ(del[t - 1], 50) << t;
    for (int t = 20; t < T; ++t) EXPECT_EQ(del[t - 1], 10) << t;
    // 127 is the same value the header gives as costforbid, so the end marker cannot be deleted in
    // a repair.
    EXPECT_EQ(del[T - 1], 127);
    // The costs follow the class order ENDJB, NAMEX, QS, INT and so on: inserting a name costs 1,
    // an integer 2, a compound 5.
    const int want[] = {10, 1, 2, 2, 4, 5, 3, 50, 50, 50, 50};
    for (int t = 1; t <= 11; ++t) EXPECT_EQ(ins[t - 1], want[t - 1]) << t;
    for (int t = 20; t <= T; ++t) EXPECT_EQ(ins[t - 1], 10) << t;
    // Insertion costs cover both kinds of symbol, with symbol s at entry s - 1. Nonterminal A is
    // symbol T + 1 + A and so has its cost at entry T + A.
    EXPECT_EQ(ins[T], 127);  // nonterminal 0
    // Repair strings: at most 4 terminals, each a terminal number; a nonterminal's insertion
    // cost is that of its cheapest string when the string is whole.
    const uint16_t *roff = zgramu16(g, ZGT_REPAIROFF);
    const uint16_t *rep = zgramu16(g, ZGT_REPAIR);
    for (int A = 0; A < s.nnonterm; ++A) {
      ASSERT_LT(roff[A], g->nrepair);
      int n = rep[roff[A]];
      EXPECT_LE(n, 4);
      int cost = 0;
      for (int i = 1; i <= n; ++i) {
        int t = rep[roff[A] + i];
        EXPECT_TRUE(t >= 1 && t <= T);
        cost += ins[t - 1];
      }
      // A string of 4 terminals may have been cut, so its sum proves nothing about the full cost,
      // and a sum that reaches 127 is left out as well. For a shorter string the costs add up: a
      // name and an integer give 1 + 2 = 3.
      if (A > 0 && A + 1 < s.nnonterm && n < 4 && cost < 127) {
        EXPECT_EQ(ins[T + A], cost) << A;
      }
    }
  }
}

} // namespace
