// Fuzz driver for the lexer, parser and scope pass: random and mutated sources must end in a
// tree or an exception, never in a crash, a hang or a sanitizer report.
//
//   fe_fuzz [--iterations N] [--seed S] FILE...   mutates the given seed sources N times
//
// The test run replays a short, fixed-seed session over the corpus folder; developers run it
// longer (e.g. --iterations 1000000 --seed $RANDOM) under the sanitizer build.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fe_support.h"

namespace {

// Builds reproducible broken Python text and feeds it to the front end's dump functions. main
// loads the named files as a corpus, starts the runtime, runs the corpus unchanged, then loops
// over sources made by mutate or random_source. One rng_t passes by reference through both makers,
// so the same seed, iteration count and files in the same order give the same sources. run_one
// drops the dumps' results: what counts is that the calls return, and the closing message prints
// only after the last one has.
struct rng_t {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 11);
    }
    // The zero case avoids a modulo by zero, so an empty range yields 0; a caller that indexes
    // with the result must still rule out empty first.
    size_t below(size_t n) { return n ? next() % n : 0; }
};

// Pieces are joined with nothing between them, so neighbours can form new tokens: "1e" followed by
// "1_0" reads as 1e1_0.
const char *const fragments[] = {
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ":",
    "\n",
    "\n    ",
    "\t",
    "\\\n",
    "'",
    "\"",
    "'''",
    "f'{",
    "}",
    "{x=}",
    "!r",
    "=",
    ":=",
    "**",
    "->",
    "...",
    "lambda",
    "def f(",
    "class C:",
    "if x:\n",
    "for a in b:",
    "yield",
    "global a\n",
    "nonlocal a\n",
    "*a",
    "**k",
    "const(",
    "errno.ENOENT",
    "0x",
    "1e",
    "1_0",
    "\\N{",
    "\\x",
    "\\u12",
    "\xc3",
    "\xff",
    "\xed\xa0\x80",
    "\r",
    "\r\n",
    "#",
    ";",
    ",",
    "@",
    "async ",
    "await ",
    "not ",
    "(x for x in y)",
    "[y := i for i in r]",
    "super()",
    "__class__",
    "del ",
    "import ",
    "from . import ",
};

std::string mutate(rng_t &rng, const std::string &seed) {
    std::string s = seed;
    size_t n = 1 + rng.below(8);
    for (size_t i = 0; i < n; i++) {
        // The + 1 lets an edit land at the very end; pos never exceeds the size, which would make
        // insert and erase throw.
        size_t pos = rng.below(s.size() + 1);
        switch (rng.below(6)) {
            case 0:  // flip a byte
                if (!s.empty()) {
                    s[rng.below(s.size())] = (char)rng.next();
                }
                break;
            case 1:  // insert a fragment
                s.insert(pos, fragments[rng.below(sizeof(fragments) / sizeof(fragments[0]))]);
                break;
            case 2:  // delete a span
                // erase clips the length at the end of the string: pos 10 in 12 bytes with length
                // 15 removes two.
                s.erase(pos, rng.below(16));
                break;
            case 3: {  // duplicate a span
                size_t len = rng.below(32);
                s.insert(pos, s.substr(rng.below(s.size() + 1), len));
                break;
            }
            case 4:  // truncate
                s.resize(pos);
                break;
            default: {  // deep nesting
                const char *open[] = {"(", "[", "{", "-", "not ", "lambda:"};
                std::string o = open[rng.below(6)];
                std::string ins;
                // Adds up to 199 openers and closes none of them; a draw of 0 inserts nothing.
                for (size_t k = rng.below(200); k > 0; k--) {
                    ins += o;
                }
                s.insert(pos, ins);
                break;
            }
        }
    }
    return s;
}

std::string random_source(rng_t &rng) {
    std::string s;
    for (size_t n = rng.below(64); n > 0; n--) {
        if (rng.below(3) == 0) {
            s += (char)rng.next();
        } else {
            s += fragments[rng.below(sizeof(fragments) / sizeof(fragments[0]))];
        }
    }
    return s;
}

void run_one(const std::string &src) {
    fe_dump_tokens(src);
    fe_dump_tree(src, OV_PARSE_FILE_INPUT);
    fe_dump_tree(src, OV_PARSE_SINGLE_INPUT);
    fe_dump_tree(src, OV_PARSE_EVAL_INPUT);
    fe_dump_scopes(src);
}

bool read_file(const char *path, std::string &out) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        out.append(buf, n);
    }
    fclose(f);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    size_t iterations = 200;
    uint64_t seed = 1;
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            iterations = strtoul(argv[++i], nullptr, 0);
        } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = strtoull(argv[++i], nullptr, 0);
        } else {
            std::string s;
            if (!read_file(argv[i], s)) {
                perror(argv[i]);
                return 1;
            }
            corpus.push_back(s);
        }
    }
    fe_runtime_init();
    // From a zero state next would return 0 forever; the + 1 gives seed 0 the state 1.
    rng_t rng{seed * 0x9E3779B97F4A7C15ull + 1};
    for (const std::string &s : corpus) {
        run_one(s);
    }
    for (size_t i = 0; i < iterations; i++) {
        // The empty test comes first, so an empty corpus is never indexed; with a corpus, about
        // one source in four is random.
        std::string src =
            corpus.empty() || rng.below(4) == 0 ? random_source(rng) : mutate(rng, corpus[rng.below(corpus.size())]);
        run_one(src);
    }
    printf("fe_fuzz: %zu seeds, %zu runs, no crash\n", corpus.size(), iterations);
    return 0;
}
