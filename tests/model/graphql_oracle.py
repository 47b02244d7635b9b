"""The GraphQL payload as Python's json module builds it: the oracle of
graphql_test.cpp.

Reads a JSON array of [query, variables] pairs from the file named by the
first argument and prints, one line per pair,
json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=False).

The payload's rules read a few texts differently from json.loads; the hooks
below make Python read them the rules' way, so that what is compared is
json.dumps's printing (key order, escapes, repr of floats) and json.loads's
grammar, not those known differences:
- "-0" is the int 0 in Python (printed "0"); the rules hold it as -0.0.
- an integer outside i64 and u64 stays an exact int in Python; the rules
  hold it as the nearest double.
- a number beyond the largest double is inf in Python (printed Infinity);
  the rules refuse it. NaN, Infinity and -Infinity are not JSON either.
- Python nests as deep as its recursion limit; the rules stop at 127 levels.
- the rules trim Unicode White_Space; str.strip() would also trim
  U+001C to U+001F, which are not White_Space.
"""
import json
import sys

WHITE_SPACE = ("\t\n\v\f\r \x85\xa0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200B))
               + "\u2028\u2029\u202f\u205f\u3000")
MAX_DEPTH = 127


class Refused(ValueError):
    pass


def parse_float(text):
    value = float(text)
    if value in (float("inf"), float("-inf")):
        raise Refused(text)
    return value


def parse_int(text):
    if text == "-0":
        return -0.0
    value = int(text)
    if -2**63 <= value < 2**64:
        return value
    return parse_float(text)


def refuse_constant(name):
    raise Refused(name)


def depth(value):
    if isinstance(value, dict):
        return 1 + max((depth(v) for v in value.values()), default=0)
    if isinstance(value, list):
        return 1 + max((depth(v) for v in value), default=0)
    return 0


def payload(query, variables):
    body = {"query": query}
    trimmed = variables.strip(WHITE_SPACE)
    if trimmed:
        try:
            value = json.loads(trimmed, parse_int=parse_int, parse_float=parse_float,
                               parse_constant=refuse_constant)
            if depth(value) > MAX_DEPTH:
                raise Refused("depth")
        except (ValueError, RecursionError):
            value = {}
        body["variables"] = value
    return json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


with open(sys.argv[1], encoding="utf-8") as source:
    pairs = json.load(source)
out = sys.stdout.buffer
for query, variables in pairs:
    out.write((payload(query, variables) + "\n").encode("utf-8"))
