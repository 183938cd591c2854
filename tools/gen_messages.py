#!/usr/bin/env python3
"""Builds the compressed message texts of the firmware.

Collects every OV_MSG("...") / OV_ERROR_TEXT("...") text of the firmware sources, chooses frequent
words, and codes every text with one canonical Huffman code over characters, words (symbols 128 and
up) and interned-string escapes (symbol 1 followed by 11 bits n: the text of interned string n + 1,
in the firmware's own numbering, read from genhdr/qstrs.txt). Each text is stored as a length byte
and the code bits, most significant bit first. The generator decodes every text again with its own
decoder and stops the build if any text does not come back exactly.

Outputs (written only when they change):
  genhdr/messages.generated.h    the compile-time lookup behind OV_MSG and the table declarations
  genhdr/messages.generated.cpp  the tables and the packed texts
  genhdr/messages_all.generated.h  every text with its offset, as this generator decodes it (tests)

usage: gen_messages.py SOURCE_LIST_FILE GEN_DIR
"""

import heapq
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tw_sources import read_sources, write_if_changed, c_string, c_literal_bytes  # noqa: E402

MSG = re.compile(r'\b(?:OV_MSG|OV_ERROR_TEXT)\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)', re.S)
MAX_LEN = 255
ESCAPE = 1
WORD_BASE = 128
MAX_WORDS = 128
MIN_WORD, MAX_WORD = 2, 11
QSTR_ESCAPE_BITS = 11
MIN_ESCAPE_LEN = 4


def collect(list_file):
    texts = {}
    for path, src in read_sources(list_file):
        for m in MSG.finditer(src):
            data = c_literal_bytes(m.group(1))
            if len(data) > MAX_LEN:
                sys.exit('%s: message text longer than %d bytes (%d): %r' % (path, MAX_LEN, len(data), data[:60]))
            if any(b >= 128 or b == 0 for b in data):
                sys.exit('%s: message texts are ASCII without NUL: %r' % (path, data))
            texts.setdefault(data, path)
    return texts


def load_qstrs(path):
    with open(path) as f:
        return [bytes.fromhex(line.strip()) for line in f]


def split_escapes(text, qstr_num):
    """Splits a text into plain runs (bytes) and escapes (int qstr numbers) for whole words."""
    parts = []
    pos = 0
    for m in re.finditer(rb'[A-Za-z0-9_]+', text):
        w = m.group(0)
        n = qstr_num.get(w)
        if n is not None and len(w) >= MIN_ESCAPE_LEN:
            if m.start() > pos:
                parts.append(text[pos:m.start()])
            parts.append(n)
            pos = m.end()
    if pos < len(text):
        parts.append(text[pos:])
    return parts


def choose_words(all_parts):
    """Frequent letter runs (with a following blank when there is one) worth a symbol of their own."""
    counts = Counter()
    for parts in all_parts:
        for p in parts:
            if isinstance(p, int):
                continue
            for m in re.finditer(rb'[A-Za-z]+ ?', p):
                w = m.group(0)
                if MIN_WORD <= len(w) <= MAX_WORD:
                    counts[w] += 1
    scored = [(-(c - 1) * (len(w) - 1), w) for w, c in counts.items() if c >= 2]
    scored.sort()
    words = [w for s, w in scored[:MAX_WORDS] if s < 0]
    # shorter words first, in the order of their symbol numbers
    words.sort(key=lambda w: (len(w), w))
    return words


def tokenize(parts, words):
    """Symbols of one text: ints (characters, word symbols, the escape) and escape payloads."""
    by_first = {}
    for i, w in enumerate(words):
        by_first.setdefault(w[0], []).append((w, WORD_BASE + i))
    for lst in by_first.values():
        lst.sort(key=lambda x: -len(x[0]))
    syms = []
    for p in parts:
        if isinstance(p, int):
            syms.append(('esc', p))
            continue
        i = 0
        while i < len(p):
            for w, s in by_first.get(p[i], ()):
                if p.startswith(w, i):
                    syms.append(('sym', s))
                    i += len(w)
                    break
            else:
                syms.append(('sym', p[i]))
                i += 1
    return syms


def huffman_lengths(freq):
    """Code length per symbol (deterministic tie-breaks)."""
    if len(freq) == 1:
        return {next(iter(freq)): 1}
    heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    depth = Counter()
    order = len(heap)
    while len(heap) > 1:
        f1, _, s1 = heapq.heappop(heap)
        f2, _, s2 = heapq.heappop(heap)
        for s in s1 + s2:
            depth[s] += 1
        heapq.heappush(heap, (f1 + f2, order, s1 + s2))
        order += 1
    return dict(depth)


def canonical(lengths):
    """values in canonical order, counts per length, and the code of each symbol."""
    values = sorted(lengths, key=lambda s: (lengths[s], s))
    max_len = max(lengths.values())
    counts = [0] * max_len
    for s in values:
        counts[lengths[s] - 1] += 1
    codes = {}
    code = 0
    prev_len = lengths[values[0]]
    code = 0
    for s in values:
        L = lengths[s]
        code <<= (L - prev_len)
        prev_len = L
        codes[s] = (code, L)
        code += 1
    return values, counts, codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def done(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


def decode(blob, counts, values, words, qstrs):
    """The generator's own decoder, written from the same description as the firmware's."""
    length = blob[0]
    data = blob[1:]
    bitpos = 0

    def bit():
        nonlocal bitpos
        b = (data[bitpos >> 3] >> (7 - (bitpos & 7))) & 1
        bitpos += 1
        return b

    wlen_offsets = {}
    off = 0
    for i, w in enumerate(words):
        wlen_offsets[WORD_BASE + i] = w
    out = bytearray()
    while len(out) < length:
        code = 0
        bits = 0
        limit = counts[0]
        index = counts[0]
        while True:
            code = code * 2 + bit()
            bits += 1
            if code < limit:
                break
            limit = limit * 2 + counts[bits]
            index += counts[bits]
        sym = values[index + code - limit]
        if sym == ESCAPE:
            n = 0
            for _ in range(QSTR_ESCAPE_BITS):
                n = n * 2 + bit()
            out += qstrs[n + 1]
        elif sym in wlen_offsets:
            out += wlen_offsets[sym]
        else:
            out.append(sym)
    del off
    return bytes(out)


def main():
    list_file, gen_dir = sys.argv[1], sys.argv[2]
    qstrs = load_qstrs(os.path.join(gen_dir, 'genhdr', 'qstrs.txt'))
    qstr_num = {}
    for n, t in enumerate(qstrs):
        if 2 <= n <= (1 << QSTR_ESCAPE_BITS) and t:
            qstr_num.setdefault(t, n)
    found = collect(list_file)
    texts = sorted(found)

    all_parts = [split_escapes(t, qstr_num) for t in texts]
    words = choose_words(all_parts)
    assert len(words) <= MAX_WORDS
    all_syms = [tokenize(p, words) for p in all_parts]
    freq = Counter()
    for syms in all_syms:
        for kind, v in syms:
            freq[ESCAPE if kind == 'esc' else v] += 1
    if not freq:
        freq[ord(' ')] = 1
    lengths = huffman_lengths(freq)
    values, counts, codes = canonical(lengths)
    counts.append(0)   # the decoder reads one entry past the longest length only if the tables are broken

    blob = bytearray()
    offsets = []
    decoded = []
    for t, syms in zip(texts, all_syms):
        w = BitWriter()
        for kind, v in syms:
            if kind == 'esc':
                if not 1 <= v <= (1 << QSTR_ESCAPE_BITS):
                    sys.exit('interned-string escape out of range: %d in %r' % (v, t))
                c, L = codes[ESCAPE]
                w.put(c, L)
                w.put(v - 1, QSTR_ESCAPE_BITS)
            else:
                c, L = codes[v]
                w.put(c, L)
        enc = bytes([len(t)]) + w.done()
        back = decode(enc, counts, values, words, qstrs)
        if back != t:
            sys.exit('message coding does not round-trip: %r -> %r' % (t, back))
        offsets.append(len(blob))
        decoded.append(back)
        blob += enc

    wlencount = [0] * (MAX_WORD - MIN_WORD + 1)
    for wd in words:
        wlencount[len(wd) - MIN_WORD] += 1

    # header: compile-time lookup
    h = ['// Generated by tools/gen_messages.py: compressed message texts. Do not edit.',
         '#pragma once', '#include <stddef.h>', '#include <stdint.h>', '',
         '#define OV_MSG_COUNT (%d)' % len(texts),
         '#define OV_MSG_BLOB_SIZE (%d)' % max(1, len(blob)),
         '#define OV_MSG_LENGTHS_SIZE (%d)' % len(counts),
         '#define OV_MSG_VALUES_SIZE (%d)' % len(values),
         '#define OV_MSG_WORDS_SIZE (%d)' % max(1, sum(len(x) for x in words)),
         '#define OV_MSG_WORD_BASE (%d)' % WORD_BASE,
         '#define OV_MSG_WORD_COUNT (%d)' % len(words),
         '#define OV_MSG_MIN_WORD (%d)' % MIN_WORD,
         '#define OV_MSG_WLENCOUNT_SIZE (%d)' % len(wlencount),
         '#define OV_MSG_QSTR_ESCAPE_BITS (%d)' % QSTR_ESCAPE_BITS,
         'extern const uint8_t ov_msg_blob[OV_MSG_BLOB_SIZE];',
         'extern const uint8_t ov_msg_lengths[OV_MSG_LENGTHS_SIZE];',
         'extern const uint8_t ov_msg_values[OV_MSG_VALUES_SIZE];',
         'extern const uint8_t ov_msg_wlencount[OV_MSG_WLENCOUNT_SIZE];',
         'extern const char ov_msg_words[OV_MSG_WORDS_SIZE];', '',
         'struct ov_msg_index_entry_t { const char *text; size_t len; size_t offset; };',
         'constexpr ov_msg_index_entry_t ov_msg_index[] = {']
    for t, off in zip(texts, offsets):
        h.append('    {%s, %d, %d},' % (c_string(t), len(t), off))
    if not texts:
        h.append('    {"", 0, 0},')
    h += ['};', '',
          '// A text that is not in the table was not seen by the generator (it must be a literal',
          '// written directly inside OV_MSG(...)); this declaration is not constexpr, so the build fails.',
          'size_t ov_msg_text_not_collected_by_gen_messages(void);',
          'consteval int ov_msg_compare(const char *a, size_t alen, const char *b, size_t blen) {',
          '    for (size_t i = 0; i < alen && i < blen; i++) {',
          '        if ((unsigned char)a[i] != (unsigned char)b[i]) {',
          '            return (unsigned char)a[i] < (unsigned char)b[i] ? -1 : 1;',
          '        }',
          '    }',
          '    return alen == blen ? 0 : (alen < blen ? -1 : 1);',
          '}',
          'template <size_t N>',
          'consteval size_t ov_msg_offset_of(const char (&text)[N]) {',
          '    size_t lo = 0, hi = sizeof(ov_msg_index) / sizeof(ov_msg_index[0]);',
          '    while (lo < hi) {',
          '        size_t mid = (lo + hi) / 2;',
          '        int c = ov_msg_compare(ov_msg_index[mid].text, ov_msg_index[mid].len, text, N - 1);',
          '        if (c == 0) {',
          '            return ov_msg_index[mid].offset;',
          '        }',
          '        if (c < 0) {',
          '            lo = mid + 1;',
          '        } else {',
          '            hi = mid;',
          '        }',
          '    }',
          '    return ov_msg_text_not_collected_by_gen_messages();',
          '}', '']
    write_if_changed(os.path.join(gen_dir, 'genhdr', 'messages.generated.h'), '\n'.join(h))

    def byte_rows(data):
        rows = []
        for i in range(0, len(data), 24):
            rows.append('    ' + ', '.join('0x%02X' % b for b in data[i:i + 24]) + ',')
        return rows or ['    0,']

    c = ['// Generated by tools/gen_messages.py: compressed message texts. Do not edit.',
         '#include "genhdr/messages.generated.h"', '',
         'const uint8_t ov_msg_blob[OV_MSG_BLOB_SIZE] = {'] + byte_rows(blob) + ['};',
         'const uint8_t ov_msg_lengths[OV_MSG_LENGTHS_SIZE] = {%s};' % ', '.join(map(str, counts)),
         'const uint8_t ov_msg_values[OV_MSG_VALUES_SIZE] = {%s};' % ', '.join(map(str, values)),
         'const uint8_t ov_msg_wlencount[OV_MSG_WLENCOUNT_SIZE] = {%s};' % ', '.join(map(str, wlencount)),
         'const char ov_msg_words[OV_MSG_WORDS_SIZE] = {%s};' % (
             ', '.join(str(b) for b in b''.join(words)) if words else '0'), '']
    write_if_changed(os.path.join(gen_dir, 'genhdr', 'messages.generated.cpp'), '\n'.join(c))

    a = ['// Generated by tools/gen_messages.py: every text as the generator decodes it (tests only).',
         '#pragma once', '#include <stddef.h>',
         'struct ov_msg_all_entry_t { size_t offset; size_t len; size_t escapes; const char *text; };',
         'static const ov_msg_all_entry_t ov_msg_all[] = {']
    for off, t, syms in zip(offsets, decoded, all_syms):
        esc = sum(1 for kind, _ in syms if kind == 'esc')
        a.append('    {%d, %d, %d, %s},' % (off, len(t), esc, c_string(t)))
    a += ['    {0, 0, 0, nullptr},', '};', '']
    write_if_changed(os.path.join(gen_dir, 'genhdr', 'messages_all.generated.h'), '\n'.join(a))


if __name__ == '__main__':
    main()
