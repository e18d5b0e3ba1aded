// The statement reference (docs/statements.md) against the grammars: every keyword that a
// statement of either procedure accepts, read from the grammar tables, stands in that statement's
// section of the reference (keywords that are accepted but not suggested, stored with a trailing
// $, need not); and every keyword the reference's syntax column gives a statement is one the
// statement accepts. A failure names the statement and the keywords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stathost/parse/grammars.h"
#include "tests/support/files.h"
#include "zgprobit.h"
#include "zgsurv.h"

namespace {

struct Statement {
  std::set<std::string> names;  // the keywords it begins with (its name and aliases)
  std::set<std::string> words;  // every keyword it accepts that a user is shown
  std::set<std::string> all;    // every keyword it accepts, without a trailing $
};

std::string term(const ZGrammar *g, int t) {
  const uint8_t *p = zgramu8(g, ZGT_TERMNAMES) + zgramu16(g, ZGT_TERMOFF)[t - 1];
  return std::string(reinterpret_cast<const char *>(p + 1), p[0]);
}

// A keyword a user is shown: letters first, and not marked as accepted only.
bool shown(const std::string &w) {
  return !w.empty() && (std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_') &&
         w.back() != '$';
}

// The statements of grammar G: rule 0 is "statement ENDJB $$$", and each rule of "statement"
// names one statement's nonterminal; its keywords are the terminals reachable from it.
std::vector<Statement> statements(const ZGrammar *g, int nrules) {
  const int T = g->ntermin;
  const int16_t *body = zgrami16(g, ZGT_RULEBODY);
  const uint16_t *off = zgramu16(g, ZGT_RULEOFF);
  const uint16_t *head = zgramu16(g, ZGT_RULEHEAD);
  auto rule_syms = [&](int r) {
    std::vector<int> s(body + off[r] + 1, body + off[r] + 1 + body[off[r]]);
    return std::vector<int>(s.rbegin(), s.rend());  // stored last first
  };
  const int statement_nt = rule_syms(0).at(0) - T - 1;
  std::vector<Statement> out;
  for (int r = 1; r < nrules; ++r) {
    if (head[r] != statement_nt) continue;
    const int start = rule_syms(r).at(0) - T - 1;
    Statement st;
    std::set<int> seen{start};
    std::vector<int> work{start};
    while (!work.empty()) {
      int a = work.back();
      work.pop_back();
      for (int q = 0; q < nrules; ++q) {
        if (head[q] != a) continue;
        for (int s : rule_syms(q)) {
          if (s > T && seen.insert(s - T - 1).second) work.push_back(s - T - 1);
          if (s < 20 || s >= T) continue;
          const std::string w = term(g, s);
          if (shown(w)) st.words.insert(w);
          st.all.insert(w.back() == '$' ? w.substr(0, w.size() - 1) : w);
        }
      }
    }
    // Its names: the first terminals of its rule, through leading groups and actions.
    std::vector<int> firsts{start};
    std::set<int> done;
    while (!firsts.empty()) {
      int a = firsts.back();
      firsts.pop_back();
      if (!done.insert(a).second) continue;
      for (int q = 0; q < nrules; ++q) {
        if (head[q] != a) continue;
        for (int s : rule_syms(q)) {
          if (s < 0) continue;
          if (s > T)
            firsts.push_back(s - T - 1);
          else
            st.names.insert(term(g, s));
          break;
        }
      }
    }
    out.push_back(st);
  }
  return out;
}

// The sections of the reference: "## NAME" then "### NAME ..." headings; the text of each
// statement section under its procedure's heading (the first word of each heading, with a
// trailing $ left off the grammar's names when compared).
std::map<std::string, std::map<std::string, std::string>> sections(const std::string &doc) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::istringstream in(doc);
  std::string line, proc, stmt;
  auto first_word = [](const std::string &s, size_t from) {
    size_t b = s.find_first_not_of(" `", from);
    size_t e = s.find_first_of(" `,;(", b);
    return b == std::string::npos ? std::string() : s.substr(b, e - b);
  };
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      proc = first_word(line, 3);
      stmt.clear();
      out[proc];
    } else if (line.rfind("### ", 0) == 0 && !proc.empty()) {
      stmt = first_word(line, 4);
      out[proc][stmt];
    } else if (!proc.empty()) {
      out[proc][stmt] += line + "\n";  // text before the first ### under the key ""
    }
  }
  return out;
}

bool has_word(const std::string &text, const std::string &w) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t p = text.find(w); p != std::string::npos; p = text.find(w, p + 1)) {
    bool left = p == 0 || !word(text[p - 1]);
    bool right = p + w.size() >= text.size() || !word(text[p + w.size()]);
    if (left && right) return true;
  }
  return false;
}

// The upper-case words written in code spans in the syntax column (the second) of the tables
// of TEXT, quoted texts left out: the keywords the reference says a statement takes.
std::set<std::string> syntax_words(const std::string &text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0) continue;
    std::vector<std::string> cells{""};
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '|' && line[i - 1] != '\\')
        cells.emplace_back();
      else
        cells.back() += line[i];
    }
    if (cells.size() < 3 || cells[0].find("syntax") != std::string::npos ||
        cells[1].find("syntax") != std::string::npos)
      continue;
    bool code = false, quoted = false;
    std::string word;
    auto flush = [&] {
      if (!word.empty() && std::isupper(static_cast<unsigned char>(word[0]))) {
        bool upper = true;
        for (char c : word) upper = upper && !std::islower(static_cast<unsigned char>(c));
        if (upper) out.insert(word);
      }
      word.clear();
    };
    for (char c : cells[1]) {
      if (c == '`') {
        flush();
        code = !code;
        quoted = false;
      } else if (code && c == '\'') {
        flush();
        quoted = !quoted;
      } else if (code && !quoted && (std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
        word += c;
      } else {
        flush();
      }
    }
    flush();
  }
  return out;
}

TEST(StatementReference, NamesEveryKeywordOfEveryStatement) {
  const std::string doc = slurp(VELMORA_SOURCE_DIR "/docs/statements.md");
  ASSERT_FALSE(doc.empty()) << "docs/statements.md cannot be read";
  const auto secs = sections(doc);
  const struct {
    const char *name;
    const ZGrammar *g;
    int nrules;
  } procs[] = {{"VELMORA", stathost::parse::survival_grammar(), zgsurv_nrules},
               {"PROBIT", stathost::parse::probit_grammar(), zgprobit_nrules}};
  for (const auto &[proc, g, nrules] : procs) {
    const auto sit = secs.find(proc);
    ASSERT_NE(sit, secs.end()) << "no section ## " << proc;
    // Statements read alike by both procedures stand under "## Both procedures"; the number and
    // variable lists and the effects, parts of many statements, under "## Elements".
    const auto both = secs.find("Both");
    std::string elements;
    if (auto e = secs.find("Elements"); e != secs.end())
      for (const auto &[name, text] : e->second) elements += text;
    for (const Statement &st : statements(g, nrules)) {
      std::string text, names;
      bool found = false;
      for (const std::string &n : st.names) {
        std::string bare = n.back() == '$' ? n.substr(0, n.size() - 1) : n;
        names += bare + " ";
        for (const auto *sec : {&sit->second, both != secs.end() ? &both->second : nullptr}) {
          auto it = sec ? sec->find(bare) : decltype(sit->second.end())();
          if (sec && it != sec->end()) {
            text += it->second;
            found = true;
          }
        }
      }
      if (!found) {
        ADD_FAILURE() << proc << ": no section ### for the statement " << names;
        continue;
      }
      std::string missing;
      for (const std::string &w : st.words)
        if (!has_word(text, w) && !has_word(elements, w)) missing += " " + w;
      EXPECT_TRUE(missing.empty()) << proc << " " << names << "lacks:" << missing;
      // And the other way: a keyword the reference gives in its syntax is one the statement
      // takes (a misspelt or withdrawn option fails here).
      std::string unknown;
      for (const std::string &w : syntax_words(text))
        if (!st.all.count(w) && !has_word(elements, w)) unknown += " " + w;
      EXPECT_TRUE(unknown.empty())
          << proc << " " << names << "names keywords it does not take:" << unknown;
    }
  }
}

}  // namespace
