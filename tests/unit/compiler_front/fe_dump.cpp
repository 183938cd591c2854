// Developer tool and oracle driver: dumps what the front end makes of Python source.
//
//   fe_dump tokens|file|eval|single|scopes [FILE]   one source (FILE or standard input)
//   fe_dump --batch MODE                            sources on standard input separated by a
//                                                   line holding only \x1e; answers likewise
//
// tokens: "line:column KIND text" per token; file/eval/single: the parse tree as an
// S-expression (or the error); scopes: one line per scope with every identifier's kind and slot.

#include <stdio.h>
#include <string.h>

#include <iostream>
#include <iterator>
#include <string>

#include "fe_support.h"

static std::string run(const std::string &mode, const std::string &src) {
    if (mode == "tokens") {
        return fe_dump_tokens(src);
    }
    if (mode == "file") {
        return fe_dump_tree(src, OV_PARSE_FILE_INPUT) + "\n";
    }
    if (mode == "eval") {
        return fe_dump_tree(src, OV_PARSE_EVAL_INPUT) + "\n";
    }
    if (mode == "single") {
        return fe_dump_tree(src, OV_PARSE_SINGLE_INPUT) + "\n";
    }
    if (mode == "scopes") {
        return fe_dump_scopes(src);
    }
    return "unknown mode " + mode + "\n";
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fe_dump tokens|file|eval|single|scopes [FILE]\n       fe_dump --batch MODE\n");
        return 2;
    }
    fe_runtime_init();
    if (strcmp(argv[1], "--batch") == 0 && argc == 3) {
        std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        const std::string sep = "\n\x1e\n";
        size_t pos = 0;
        while (pos <= all.size()) {
            size_t end = all.find(sep, pos);
            if (end == std::string::npos) {
                end = all.size();
            }
            std::cout << run(argv[2], all.substr(pos, end - pos)) << "\x1e\n";
            pos = end + sep.size();
        }
        return 0;
    }
    std::string src;
    if (argc >= 3) {
        FILE *f = fopen(argv[2], "rb");
        if (f == nullptr) {
            perror(argv[2]);
            return 1;
        }
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            src.append(buf, n);
        }
        fclose(f);
    } else {
        src.assign((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    }
    std::cout << run(argv[1], src);
    return 0;
}
