#!/usr/bin/env python3
"""Token-class naive Bayes: a reference to measure the chains against.

Usage:
  nb_reference.py --human PATH... --machine-train PATH... --machine PATH...
                  [--held-out PCT] [--min-content N] [--window N]
                  [--reference NAME,...]
  nb_reference.py --self-test

Sees exactly what a chain sees of a text: the classes of its first --window
(500) tokens, split and classed as the service's text digest does. It trains
a multinomial naive Bayes on the class 1- to 4-grams of the human texts that
are not held out and of the --machine-train files, and scores each held-out
text by its mean log-likelihood ratio per token (machine over human; add-one
smoothing, no class prior). It reports the AUROC of that score, machine above
human, on the texts `quorvel-model eval --held-out PCT --human ... --machine
...` judges: human texts of at least --min-content bytes in the held-out
share (the same text fingerprint as the eval's), every --machine text of at
least --min-content bytes, exact repeats within a class counted once (the
first file keeps them). Figures: over all texts, over Latin-script texts,
per register (conversational, reference; Latin-script texts) and per
collection, each against the Latin-script machine texts.

A reference only: Python 3 standard library, not part of the service, and
the same inputs always give the same figures (no randomness).
"""

import argparse
import math
import os
import re
import sys
import unicodedata
from collections import Counter

MIN_CONTENT = 50
WINDOW = 500
PIECE = 4096
MAX_N = 4
REFERENCE = ('austen,brown-fiction,brown-news,brown-prose,crawl,devil,foldoc,gcide,jargon,kjv,'
             'manpages,wordnet')

# ---- corpus files, as the tools read them ----

def split_texts(content):
    """Texts of one file's bytes: fortune files (a line that is exactly "%"
    separates texts) or plain text (blank lines separate texts). Lines lose
    a final carriage return; texts lose trailing line breaks; blank texts
    are dropped."""
    lines = content.split(b'\n')
    if lines and lines[-1] == b'':
        lines.pop()  # the line break that ends the last line starts no line
    lines = [l[:-1] if l.endswith(b'\r') else l for l in lines]
    fortune = any(l == b'%' for l in lines)

    def blank(s):
        return s.strip(b' \t\x0b\x0c') == b''

    out, text = [], []

    def flush():
        t = b''.join(text).rstrip(b'\r\n')
        if t and not blank(t):
            out.append(t)
        text.clear()

    for l in lines:
        if (l == b'%') if fortune else blank(l):
            flush()
            continue
        text.append(l + b'\n')
    flush()
    return out


def read_texts(path):
    if path == '-':
        return split_texts(sys.stdin.buffer.read())
    with open(path, 'rb') as f:
        return split_texts(f.read())


def collection_name(path):
    """A file's name without its extension, as the eval names collections."""
    return '-' if path == '-' else os.path.splitext(os.path.basename(path))[0]


# ---- the held-out share ----

M64 = (1 << 64) - 1


def fingerprint(data):
    """64-bit FNV-1a."""
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & M64
    return h


def held_out(text, percent):
    """Whether a text falls in the first `percent` of 100 buckets of its
    fingerprint, spread by the usual 64-bit finaliser."""
    h = fingerprint(text)
    h ^= h >> 33
    h = (h * 0xff51afd7ed558ccd) & M64
    h ^= h >> 33
    h = (h * 0xc4ceb9fe1a85ec53) & M64
    h ^= h >> 33
    return (h * 100) >> 64 < percent


# ---- the text digest's token classes ----

# Every byte is judged alone, as the Latin-1 character of its value: runs of
# space bytes, runs of word bytes (letters and digits), any other byte alone.
TOKEN = re.compile(rb'[\t\n\x0b\x0c\r \x85\xa0]+|[0-9A-Za-z\xaa\xb5\xba\xc0-\xd6\xd8-\xf6\xf8-\xff]+|.', re.S)
# Unicode White_Space.
WHITE = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
         0x202F, 0x205F, 0x3000}
CLASSES = 'w1 w2 w3 w4 w5 space punct'.split()
W1, W2, W3, W4, W5, SPACE, PUNCT = range(7)


def decode(data, i):
    """The code point at data[i] and its width; an invalid, overlong,
    surrogate, out-of-range or cut-off sequence is U+FFFD of width 1."""
    n = len(data) - i
    c0 = data[i]
    if c0 < 0x80:
        return c0, 1

    def cont(k):
        return k < n and data[i + k] & 0xC0 == 0x80

    if 0xC2 <= c0 <= 0xDF:
        if not cont(1):
            return 0xFFFD, 1
        return ((c0 & 0x1F) << 6) | (data[i + 1] & 0x3F), 2
    if 0xE0 <= c0 <= 0xEF:
        if not (cont(1) and cont(2)):
            return 0xFFFD, 1
        cp = ((c0 & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F)
        if cp < 0x800 or 0xD800 <= cp <= 0xDFFF:
            return 0xFFFD, 1
        return cp, 3
    if 0xF0 <= c0 <= 0xF4:
        if not (cont(1) and cont(2) and cont(3)):
            return 0xFFFD, 1
        cp = (((c0 & 0x07) << 18) | ((data[i + 1] & 0x3F) << 12) | ((data[i + 2] & 0x3F) << 6)
              | (data[i + 3] & 0x3F))
        if cp < 0x10000 or cp > 0x10FFFF:
            return 0xFFFD, 1
        return cp, 4
    return 0xFFFD, 1


def code_points(data):
    n = i = 0
    while i < len(data):
        i += decode(data, i)[1]
        n += 1
    return n


def by_length(n):
    return W1 if n <= 1 else W2 if n <= 3 else W3 if n <= 5 else W4 if n <= 8 else W5


def token_class(tok):
    if tok[0] < 0x80 and tok.isascii():
        if tok.isalnum():
            return by_length(len(tok))
        return SPACE if tok[0] in WHITE else PUNCT
    cp = decode(tok, 0)[0]
    cat = unicodedata.category(chr(cp))
    if cat[0] == 'L' or cat == 'Nd':
        return by_length(code_points(tok))
    return SPACE if cp in WHITE else PUNCT


def classes(text, window=WINDOW):
    """The classes of the first `window` tokens, as a string of one character
    per token ('0' to '6'). A run never crosses a multiple of 4096 bytes."""
    out = []
    for start in range(0, len(text), PIECE):
        for m in TOKEN.finditer(text, start, min(start + PIECE, len(text))):
            out.append(token_class(m.group()))
            if len(out) >= window:
                return ''.join(map(str, out))
    return ''.join(map(str, out))


def is_latin(text):
    """Whether the text's first letter is a Latin one (the letter's Unicode
    name; a few Latin letters named otherwise are listed)."""
    i = 0
    while i < len(text):
        cp, w = decode(text, i)
        i += w
        ch = chr(cp)
        if not ch.isalpha():
            continue
        return 'LATIN' in unicodedata.name(ch, '').split() or cp in (0xAA, 0xBA, 0x212A, 0x212B)
    return False


# ---- the model ----

def grams(cls):
    for n in range(1, MAX_N + 1):
        for i in range(len(cls) - n + 1):
            yield cls[i:i + n]


class NaiveBayes:
    def __init__(self, human, machine):
        self.h, self.m = Counter(), Counter()
        for c in human:
            self.h.update(grams(c))
        for c in machine:
            self.m.update(grams(c))
        vocab = len(self.h.keys() | self.m.keys())
        self.hd = sum(self.h.values()) + vocab
        self.md = sum(self.m.values()) + vocab

    def score(self, cls):
        """Mean log-likelihood ratio per token, machine over human."""
        if not cls:
            return 0.0
        s = 0.0
        for g in grams(cls):
            s += math.log((self.m[g] + 1) / self.md) - math.log((self.h[g] + 1) / self.hd)
        return s / len(cls)


def auroc(pos, neg):
    """Chance that a random positive scores above a random negative, ties
    counting one half; None when a side is empty."""
    if not pos or not neg:
        return None
    ranked = sorted([(v, 1) for v in pos] + [(v, 0) for v in neg])
    rank_sum, i = 0.0, 0
    while i < len(ranked):
        j = i
        while j < len(ranked) and ranked[j][0] == ranked[i][0]:
            j += 1
        mid = (i + 1 + j) / 2  # mean of ranks i+1 .. j
        rank_sum += mid * sum(1 for k in range(i, j) if ranked[k][1])
        i = j
    return (rank_sum - len(pos) * (len(pos) + 1) / 2) / (len(pos) * len(neg))


# ---- the run ----

class Text:
    __slots__ = ('group', 'latin', 'cls', 'score')

    def __init__(self, group, text, window):
        self.group, self.latin, self.cls, self.score = group, is_latin(text), classes(text, window), 0.0


def load(paths, split, window, min_content):
    """The texts of `paths` that are long enough, each once (the first file
    that holds a text keeps it), as two lists: those `split` accepts and the
    others."""
    seen, chosen, rest = set(), [], []
    for path in paths:
        name = collection_name(path)
        for t in read_texts(path):
            if len(t) < min_content or t in seen:
                continue
            seen.add(t)
            (chosen if split(t) else rest).append(Text(name, t, window))
    return chosen, rest


def figure(a, pos, neg):
    return ('%.3f' % a if a is not None else 'none') + ' (%d machine, %d human texts)' % (pos, neg)


def run(args):
    reference = {n.strip()[:-4] if n.strip().endswith('.txt') else n.strip()
                 for n in args.reference.split(',') if n.strip()}
    pct = args.held_out
    test_h, train_h = load(args.human, lambda t: held_out(t, pct), args.window, args.min_content)
    train_m = load(args.machine_train, lambda t: True, args.window, args.min_content)[0]
    test_m = load(args.machine, lambda t: True, args.window, args.min_content)[0]
    if not train_h or not train_m:
        sys.exit('nb_reference.py: nothing to train on (%d human, %d machine texts)' % (len(train_h), len(train_m)))
    nb = NaiveBayes([t.cls for t in train_h], [t.cls for t in train_m])
    for t in test_h + test_m:
        t.score = nb.score(t.cls)
    out = ['token-class naive Bayes (1- to %d-grams of the first %d token classes, add-one smoothing, '
           'mean log-likelihood ratio per token)' % (MAX_N, args.window),
           'trained on %d human texts (not held out) and %d machine texts; measured on %d held-out human '
           'and %d machine texts' % (len(train_h), len(train_m), len(test_h), len(test_m))]
    pos_all = [t.score for t in test_m]
    pos = [t.score for t in test_m if t.latin]
    out.append('AUROC (machine above human): ' + figure(auroc(pos_all, [t.score for t in test_h]),
                                                        len(pos_all), len(test_h)))
    latin_h = [t for t in test_h if t.latin]
    out.append('AUROC, Latin-script texts only: ' + figure(auroc(pos, [t.score for t in latin_h]),
                                                          len(pos), len(latin_h)))
    for reg in ('conversational', 'reference'):
        neg = [t.score for t in latin_h if (t.group in reference) == (reg == 'reference')]
        out.append('AUROC, Latin-script, %s collections: %s' % (reg, figure(auroc(pos, neg), len(pos), len(neg))))
    out.append('per collection (Latin-script texts against every Latin-script machine text; ! = below 0.5):')
    groups = []
    for t in test_h:
        if t.group not in groups:
            groups.append(t.group)
    width = max([len('collection')] + [len(g) for g in groups])
    out.append('  ! %-*s %-14s %8s  %s' % (width, 'collection', 'register', 'AUROC', 'Latin texts'))
    for g in groups:
        neg = [t.score for t in latin_h if t.group == g]
        a = auroc(pos, neg)
        out.append('  %s %-*s %-14s %8s  %d' % ('!' if a is not None and a < 0.5 else ' ', width, g,
                                                'reference' if g in reference else 'conversational',
                                                '%.3f' % a if a is not None else '-', len(neg)))
    print('\n'.join(out))


# ---- self-test ----

def self_test():
    def tags(text, window=WINDOW):
        return [CLASSES[int(c)] for c in classes(text, window)]

    cases = [
        (b'Hello, world!', ['w3', 'punct', 'space', 'w3', 'punct']),
        (b'I am 42', ['w1', 'space', 'w2', 'space', 'w2']),
        (b'   \t\n--', ['space', 'punct', 'punct']),
        (b'abcdefgh abcdefghi abcde abcdef', ['w4', 'space', 'w5', 'space', 'w3', 'space', 'w4']),
        (b'caf\xc3\xa9', ['w3', 'punct']),              # C3 joins the word run, A9 stands alone
        (b'a\xc2\xa0b', ['w2', 'punct', 'w1']),          # A0 is a space run classed by its byte
        (b'x' * 5000, ['w5', 'w5']),                     # a run ends at 4096 bytes
        # Cyrillic: lead bytes D0/D1 are letter bytes, most second bytes are
        # not, so most characters fall apart; D0 B5 (a Cyrillic e) holds.
        ('\u041f\u0440\u0438\u0432\u0435\u0442'.encode(), ['punct'] * 8 + ['w2', 'punct']),
        (b'\xe3\x80\x80', ['punct'] * 3),  # U+3000: E3 is a letter byte, cut off from its tail
        (b'', []),
    ]
    bad = 0
    for text, want in cases:
        got = tags(text)
        if got != want:
            print('classes(%r): got %s, want %s' % (text[:20], got, want))
            bad += 1
    if len(classes(b'a ' * 400)) != WINDOW:
        print('window not applied')
        bad += 1
    # The share: deterministic, about the asked size, and monotone in PCT.
    texts = [b'text number %d' % i for i in range(2000)]
    share = sum(held_out(t, 10) for t in texts)
    if not 150 <= share <= 250 or any(held_out(t, 10) and not held_out(t, 20) for t in texts):
        print('held-out share of 2000 texts at 10%%: %d' % share)
        bad += 1
    if fingerprint(b'') != 0xcbf29ce484222325 or fingerprint(b'a') != 0xaf63dc4c8601ec8c:
        print('fingerprint')
        bad += 1
    split = split_texts(b'one\r\ntwo\n\n  \nthree\n')
    if split != [b'one\ntwo', b'three']:
        print('split_texts plain: %r' % split)
        bad += 1
    split = split_texts(b'one\n\ntwo\n%\n\n%\nthree')
    if split != [b'one\n\ntwo', b'three']:
        print('split_texts fortune: %r' % split)
        bad += 1
    if auroc([3, 2], [1, 2]) != 0.875 or auroc([1], []) is not None:
        print('auroc')
        bad += 1
    if not (is_latin(b'123 abc') and not is_latin('\u041f a'.encode()) and not is_latin(b'123')):
        print('is_latin')
        bad += 1
    print('self-test: %s' % ('ok' if not bad else '%d failures' % bad))
    return 1 if bad else 0


def main():
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    p = argparse.ArgumentParser(description='Token-class naive Bayes reference on the held-out texts.')
    p.add_argument('--human', nargs='+', required=True, help='human collections (held-out share measured)')
    p.add_argument('--machine-train', nargs='+', required=True, help='machine texts to train on')
    p.add_argument('--machine', nargs='+', required=True, help='machine texts to measure on')
    p.add_argument('--held-out', type=int, default=10, help='held-out share of the human texts, percent')
    p.add_argument('--min-content', type=int, default=MIN_CONTENT, help='shortest text, bytes')
    p.add_argument('--window', type=int, default=WINDOW, help='tokens per text')
    p.add_argument('--reference', default=REFERENCE, help='reference collections, comma-separated')
    args = p.parse_args()
    if not 0 <= args.held_out <= 100:
        p.error('--held-out must be 0 to 100')
    run(args)


if __name__ == '__main__':
    main()
