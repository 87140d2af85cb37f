#!/usr/bin/env python3
"""Checks fortune-format corpus files (texts separated by lines holding only "%")
for exact and near duplicates (word 3-gram shingles, Jaccard >= 0.5) and prints
byte-band counts. Usage: corpus_check.py FILE..."""
import sys, re, itertools
def texts(path):
    out, cur = [], []
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        if line == '%':
            t = '\n'.join(cur).strip('\n')
            if t.strip(): out.append(t)
            cur = []
        else:
            cur.append(line)
    t = '\n'.join(cur).strip('\n')
    if t.strip(): out.append(t)
    return out
def shingles(t):
    w = re.findall(r'\w+', t.lower())
    if len(w) < 3:
        return {t.lower()}
    return {' '.join(w[i:i+3]) for i in range(len(w)-2)}
allt = []
for p in sys.argv[1:]:
    for t in texts(p): allt.append((p, t))
bands = {'50-99':0,'100-279':0,'280-999':0,'1000+':0,'<50':0}
for _, t in allt:
    n = len(t.encode())
    k = '<50' if n < 50 else '50-99' if n < 100 else '100-279' if n < 280 else '280-999' if n < 1000 else '1000+'
    bands[k] += 1
print('texts:', len(allt), bands)
seen = {}
for p, t in allt:
    if t in seen: print('EXACT DUP:', p, repr(t[:80]))
    seen[t] = p
sh = [shingles(t) for _, t in allt]
# index shingles to avoid O(n^2) on everything
idx = {}
for i, s in enumerate(sh):
    for g in s: idx.setdefault(g, []).append(i)
pairs = set()
for i, s in enumerate(sh):
    cnt = {}
    for g in s:
        for j in idx[g]:
            if j > i: cnt[j] = cnt.get(j, 0) + 1
    for j, c in cnt.items():
        jac = c / (len(s) + len(sh[j]) - c)
        if jac >= 0.5: pairs.add((i, j, round(jac, 2)))
for i, j, jac in sorted(pairs):
    print('NEAR DUP (%.2f):' % jac, allt[i][0], repr(allt[i][1][:60]), '|', allt[j][0], repr(allt[j][1][:60]))
