"""Parses the GVariant text that `gdbus call` prints for a reply.

Only the forms D-Bus replies take are needed: tuples, arrays, dictionaries,
strings, object paths, numbers, booleans and boxed variants. Type annotations
such as `uint32 5`, `objectpath '/a'` or `@as []` are skipped: the values are
all the tests compare.
"""

import re

_TYPE_WORDS = (
    "objectpath", "signature", "boolean", "byte", "int16", "uint16", "int32",
    "uint32", "int64", "uint64", "handle", "double", "string",
)
_NUMBER = re.compile(r"-?(0x[0-9a-fA-F]+|\d+(\.\d+)?([eE][-+]?\d+)?)")
_SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", "'": "'", '"': '"',
                   "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


class ParseError(ValueError):
    pass


def parse(text):
    parser = _Parser(text)
    value = parser.value()
    parser.skip_space()
    if parser.pos != len(text):
        raise ParseError(f"trailing text at {parser.pos}: {text[parser.pos:]!r}")
    return value


class _Parser:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def skip_space(self):
        while self.pos < len(self.text) and self.text[self.pos].isspace():
            self.pos += 1

    def peek(self):
        self.skip_space()
        return self.text[self.pos] if self.pos < len(self.text) else ""

    def expect(self, char):
        if self.peek() != char:
            raise ParseError(f"expected {char!r} at {self.pos}: {self.text[self.pos:]!r}")
        self.pos += 1

    def skip_annotation(self):
        # "@a{sv} {}" gives the type of an empty container; "uint32 7" of a number.
        while True:
            self.skip_space()
            if self.text.startswith("@", self.pos):
                end = self.pos
                while end < len(self.text) and not self.text[end].isspace():
                    end += 1
                self.pos = end
                continue
            for word in _TYPE_WORDS:
                end = self.pos + len(word)
                if self.text.startswith(word, self.pos) and end < len(self.text) and self.text[end] == " ":
                    self.pos = end
                    break
            else:
                return

    def value(self):
        self.skip_annotation()
        char = self.peek()
        if char == "(":
            return tuple(self.sequence("(", ")"))
        if char == "[":
            return list(self.sequence("[", "]"))
        if char == "{":
            return self.dictionary()
        if char == "<":
            self.pos += 1
            inner = self.value()
            self.expect(">")
            return inner
        if char in ("'", '"'):
            return self.string()
        if self.text.startswith("b'", self.pos) or self.text.startswith('b"', self.pos):
            self.pos += 1
            return self.string().encode("latin-1")
        for word, result in (("true", True), ("false", False), ("nothing", None)):
            if self.text.startswith(word, self.pos):
                self.pos += len(word)
                return result
        match = _NUMBER.match(self.text, self.pos)
        if match:
            self.pos = match.end()
            token = match.group(0)
            if "x" not in token and any(c in token for c in ".eE"):
                return float(token)
            return int(token, 0)
        raise ParseError(f"unexpected text at {self.pos}: {self.text[self.pos:]!r}")

    def sequence(self, opening, closing):
        self.expect(opening)
        items = []
        while self.peek() != closing:
            items.append(self.value())
            if self.peek() == ",":
                self.pos += 1
        self.expect(closing)
        return items

    def dictionary(self):
        self.expect("{")
        result = {}
        while self.peek() != "}":
            key = self.value()
            self.expect(":")
            result[key] = self.value()
            if self.peek() == ",":
                self.pos += 1
        self.expect("}")
        return result

    def string(self):
        quote = self.text[self.pos]
        self.pos += 1
        out = []
        while True:
            if self.pos >= len(self.text):
                raise ParseError("unterminated string")
            char = self.text[self.pos]
            self.pos += 1
            if char == quote:
                return "".join(out)
            if char != "\\":
                out.append(char)
                continue
            code = self.text[self.pos]
            self.pos += 1
            if code in _SIMPLE_ESCAPES:
                out.append(_SIMPLE_ESCAPES[code])
            elif code in "uU":
                width = 4 if code == "u" else 8
                out.append(chr(int(self.text[self.pos:self.pos + width], 16)))
                self.pos += width
            elif code in "01234567":
                end = self.pos
                while end < len(self.text) and end - self.pos < 2 and self.text[end] in "01234567":
                    end += 1
                out.append(chr(int(self.text[self.pos - 1:end], 8)))
                self.pos = end
            else:
                out.append(code)
