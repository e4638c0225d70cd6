#!/usr/bin/env python3
"""Version lists of the shapes real registry listings have, for the sort benchmarks.

Usage: shapes.py SCHEME SHAPE [COUNT]      one version per line on standard output
       shapes.py SCHEME --list             the shapes of a scheme, one per line

SCHEME is maven or xsemver; COUNT defaults to 200,000. Every shape is drawn from a fixed seed, so
a shape is the same list on every run. xsemver lists are valid semantic versions of three
segments, and Maven lists hold only versions Maven's own comparator reads, so that both peers
sort the same input.

  generated    the sort benchmarks' original input: mostly distinct versions, narrow segments
  repeats      2,500 distinct release versions, drawn with the skew of real listings
  registry     a listing: 20,000 (Maven) or 25,000 (xsemver) distinct values, drawn skewed;
               4 % (Maven) or 2 % (xsemver) of the versions carry a qualifier or pre-release
  wide         the registry shape where 0.3 % of the versions have a segment of 10 to 17
               digits (1.0.1764330167, 3.3.20260320140136)
  qualifiers   (Maven) mostly distinct versions, each with a qualifier as real artifacts carry
               them: .Final, .RELEASE, -alpha, -jre, -beta29, -M3, .CR2, -SNAPSHOT, -GA.11 ...
  prereleases  (xsemver) mostly distinct versions, each with a pre-release of the shapes npm
               packages publish: canary.12, dev.20240101, experimental-7082d5a2d-20231108 ...
  dates        dates and timestamps as segments: 2024.1.15, 0.0.20240101, 1.0-20240101.123456-1
  mixed        each version drawn from one of the shapes above
"""
import bisect
import random
import sys

# Qualifiers as Maven artifacts carry them, with the weights they roughly have in listings.
MAVEN_QUALIFIERS = [
    (".Final", 12), (".RELEASE", 10), ("-SNAPSHOT", 10), ("-jre", 6), ("-android", 4),
    ("-alpha", 3), ("-alpha-1", 3), ("-alpha.3", 1), ("-beta29", 2), ("-beta-2", 3), ("-b07", 1),
    ("-M3", 3), ("-RC1", 4), ("-rc.1", 2), ("-rc-2", 2), (".CR2", 2), (".GA", 2), (".Beta1", 2),
    ("-incubating", 2), ("-groovy-4.0", 1), ("-beta-1-SNAPSHOT", 1), (".v20120101", 1),
    ("-1", 2), ("-20240101.123456-1", 1), ("-jdk8", 1), ("-native", 1), ("-sp-1", 1),
    ("-GA.11", 1), ("-Final4", 1),
]
NPM_PRERELEASES = [
    ("dev.D", 20), ("canary.N", 15), ("experimental-H-D", 8), ("canary-H-D", 4), ("beta.N", 6),
    ("next-H-D", 2), ("rc-H-D", 1), ("rc.N", 3), ("alpha.N", 3), ("insiders.D", 1), ("rc", 1),
    ("beta", 1), ("alpha.N+build.N", 1), ("next.N", 2), ("0", 1), ("pre.N", 1),
]


def weighted(rng, table):
    total = sum(weight for _, weight in table)
    pick = rng.randrange(total)
    for item, weight in table:
        pick -= weight
        if pick < 0:
            return item
    raise AssertionError


def skewed_draws(rng, pool, count):
    """count values of pool, the k-th as likely as 1/k: a few versions are most of a listing."""
    cumulative, total = [], 0.0
    for rank in range(1, len(pool) + 1):
        total += 1.0 / rank
        cumulative.append(total)
    return [pool[bisect.bisect(cumulative, rng.random() * total)] for _ in range(count)]


def distinct_pool(rng, size, make):
    pool, seen = [], set()
    while len(pool) < size:
        value = make(rng)
        if value not in seen:
            seen.add(value)
            pool.append(value)
    return pool


def release(rng, segments):
    """A release version: small majors, minors and patches as release histories have them."""
    numbers = [rng.choice([rng.randint(0, 5), rng.randint(0, 12), rng.randint(0, 40)])]
    numbers += [rng.choice([rng.randint(0, 9), rng.randint(0, 30), rng.randint(0, 120)])
                for _ in range(segments - 1)]
    return ".".join(map(str, numbers))


def date(rng):
    return f"{rng.randint(2015, 2026)}{rng.randint(1, 12):02}{rng.randint(1, 28):02}"


def wide_segment(rng):
    return rng.choice([
        str(rng.randint(10**9, 2 * 10**9)),                       # seconds since 1970
        date(rng) + f"{rng.randint(0, 23):02}{rng.randint(0, 59):02}{rng.randint(0, 59):02}",
        str(rng.choice([9, 2]) * 10**9 + rng.randint(1, 99)),     # 9000000001
        str(rng.randint(10**15, 9 * 10**15)),                     # 16 digits
    ])


# ---- Maven ----

def maven_generated(rng, count):
    # Kept exactly as the Maven sort benchmark first generated it (its own seed).
    rng = random.Random(20240601)
    qualifiers = ["-SNAPSHOT", "-alpha-1", "-beta-2", "-RC1", "-M3", ".Final", ".RELEASE", "-jre",
                  "-android", "-rc-2", "-sp-1", "-b07", "-cr2", ".GA"]

    def number():
        return str(rng.choice([rng.randint(0, 9), rng.randint(0, 40), rng.randint(0, 2024)]))
    out = []
    for _ in range(count):
        version = ".".join(number() for _ in range(rng.choice([2, 3, 3, 3, 4])))
        if rng.random() < 0.4:
            version += rng.choice(qualifiers)
        out.append(version)
    return out


def maven_release(rng):
    return release(rng, rng.choice([2, 3, 3, 3, 3, 4]))


def maven_qualified(rng):
    return release(rng, rng.choice([2, 3, 3, 3])) + weighted(rng, MAVEN_QUALIFIERS)


def maven_listed(rng):
    """One value of a listing: mostly releases, 4 % qualified, a few dates and long versions."""
    roll = rng.random()
    if roll < 0.04:
        return maven_qualified(rng)
    if roll < 0.045:
        return maven_dated(rng)
    if roll < 0.05:
        return release(rng, rng.randint(5, 6))
    return maven_release(rng)


def maven_dated(rng):
    return rng.choice([
        lambda: date(rng),
        lambda: f"{rng.randint(2015, 2026)}.{rng.randint(1, 12)}.{rng.randint(1, 28)}",
        lambda: f"{release(rng, 2)}-{date(rng)}.{rng.randint(0, 235959):06}-{rng.randint(1, 9)}",
        lambda: f"{release(rng, 2)}.{date(rng)}",
        lambda: f"{release(rng, 3)}.v{date(rng)}-{rng.randint(1000, 9999)}",
        lambda: f"r{date(rng)}",
    ])()


def maven_wide(rng):
    return f"{release(rng, rng.choice([1, 2, 2]))}.{wide_segment(rng)}"


def maven_repeats(rng, count):
    return skewed_draws(rng, distinct_pool(rng, 2500, maven_release), count)


def maven_registry(rng, count):
    return skewed_draws(rng, distinct_pool(rng, 20000, maven_listed), count)


def with_wide(rng, versions, make_wide):
    return [make_wide(rng) if rng.random() < 0.003 else v for v in versions]


def maven_wide_shape(rng, count):
    return with_wide(rng, maven_registry(rng, count), maven_wide)


def maven_qualifiers(rng, count):
    return [maven_qualified(rng) for _ in range(count)]


def maven_dates(rng, count):
    return [maven_dated(rng) for _ in range(count)]


# ---- xsemver (semantic versions node-semver also reads) ----

def xsemver_generated(rng, count):
    # Kept exactly as the xsemver sort benchmark first generated it: mulberry32 from 12345.
    state = 12345

    def below(n):
        nonlocal state
        state = (state + 0x6D2B79F5) & 0xFFFFFFFF
        t = imul(state ^ (state >> 15), 1 | state)
        t = (t + imul(t ^ (t >> 7), 61 | t)) & 0xFFFFFFFF ^ t
        return (t ^ (t >> 14)) % n
    tags = ["alpha", "beta", "rc"]
    out = []
    for _ in range(count):
        v = f"{below(30)}.{below(60)}.{below(200)}"
        if below(4) == 0:
            v += f"-{tags[below(3)]}.{below(12)}"
        if below(8) == 0:
            v += f"+build.{below(1000)}"
        out.append(v)
    return out


def imul(a, b):
    return (a * b) & 0xFFFFFFFF


def npm_prerelease(rng):
    shape = weighted(rng, NPM_PRERELEASES)
    parts = []
    for piece in shape.replace("-", " - ").replace(".", " . ").replace("+", " + ").split(" "):
        if piece == "N":
            parts.append(str(rng.choice([rng.randint(0, 9), rng.randint(0, 300)])))
        elif piece == "D":
            parts.append(date(rng))
        elif piece == "H":
            parts.append(f"{rng.getrandbits(36):09x}")
        else:
            parts.append(piece)
    return "".join(parts)


def xsemver_release(rng):
    return release(rng, 3)


def xsemver_pre(rng):
    return f"{release(rng, 3)}-{npm_prerelease(rng)}"


def xsemver_listed(rng):
    return xsemver_pre(rng) if rng.random() < 0.02 else xsemver_release(rng)


def xsemver_dated(rng):
    return rng.choice([
        lambda: f"{rng.randint(2015, 2026)}.{rng.randint(1, 12)}.{rng.randint(1, 28)}",
        lambda: f"0.0.{date(rng)}",
        lambda: f"{release(rng, 3)}-dev.{date(rng)}",
        lambda: f"{release(rng, 2)}.{date(rng)}{rng.randint(0, 235959):06}",
        lambda: f"{date(rng)}.0.{rng.randint(0, 9)}",
    ])()


def xsemver_wide(rng):
    return f"{release(rng, 2)}.{wide_segment(rng)}"


def xsemver_repeats(rng, count):
    return skewed_draws(rng, distinct_pool(rng, 2500, xsemver_listed), count)


def xsemver_registry(rng, count):
    return skewed_draws(rng, distinct_pool(rng, 25000, xsemver_listed), count)


def xsemver_wide_shape(rng, count):
    return with_wide(rng, xsemver_registry(rng, count), xsemver_wide)


def xsemver_prereleases(rng, count):
    return [xsemver_pre(rng) for _ in range(count)]


def xsemver_dates(rng, count):
    return [xsemver_dated(rng) for _ in range(count)]


def mixed(shapes):
    def make(rng, count):
        lists = [shape(random.Random(rng.random()), count) for shape in shapes]
        return [lists[rng.randrange(len(lists))][i] for i in range(count)]
    return make


SHAPES = {
    "maven": {
        "generated": maven_generated, "repeats": maven_repeats, "registry": maven_registry,
        "wide": maven_wide_shape, "qualifiers": maven_qualifiers, "dates": maven_dates,
    },
    "xsemver": {
        "generated": xsemver_generated, "repeats": xsemver_repeats, "registry": xsemver_registry,
        "wide": xsemver_wide_shape, "prereleases": xsemver_prereleases, "dates": xsemver_dates,
    },
}
for scheme in SHAPES.values():
    scheme["mixed"] = mixed([shape for name, shape in scheme.items() if name != "generated"])


def main(args):
    if len(args) < 2 or args[0] not in SHAPES:
        sys.exit(__doc__)
    shapes = SHAPES[args[0]]
    if args[1] == "--list":
        print("\n".join(shapes))
        return
    if args[1] not in shapes:
        sys.exit(f"unknown {args[0]} shape {args[1]!r}; shapes: {', '.join(shapes)}")
    count = int(args[2]) if len(args) > 2 else 200000
    versions = shapes[args[1]](random.Random(f"{args[0]}/{args[1]}"), count)
    sys.stdout.write("\n".join(versions) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
