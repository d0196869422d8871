"""Which language a text read in the tree is in, for the roads that check it.

The app's own texts come from its catalogue (app/l10n/texts_*.cpp, English and
Portuguese side by side): a text that matches only an English entry is English,
only a Portuguese entry Portuguese. Texts from elsewhere (the service, the
backend, a text written into a screen) are judged by their words and letters.
"""

import glob
import json
import os
import re

import driver

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Words of one language that the other never writes as a word of its own.
ENGLISH_WORDS = {"the", "and", "your", "you", "is", "are", "with", "this", "that", "to", "of", "for", "on",
                 "off", "not", "be", "it", "yet", "here", "from", "what", "sign", "add", "back", "turn", "out"}
PORTUGUESE_WORDS = {"de", "da", "das", "dos", "não", "você", "para", "com", "uma", "seu", "sua", "está", "são",
                    "em", "na", "que", "ou", "pelo", "pela", "aparelho", "senha", "conta", "ativa", "agora"}
PORTUGUESE_LETTERS = re.compile("[ãõçâêôáéíóúàÃÕÇÂÊÔÁÉÍÓÚ]")
WORD = re.compile(r"[^\W\d_]+(?:-[^\W\d_]+)*")  # "on-line" and "e-mail" are one word each

_TOKEN = re.compile(r'"((?:[^"\\]|\\.)*)"|//[^\n]*|/\*.*?\*/|(nullptr)|([{},])|.', re.S)
_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "'": "'"}


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: _ESCAPES.get(m.group(1), m.group(1)), text)


def _lists(path):
    """The brace lists of a source file as nested Python lists of texts (None for nullptr)."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    stack = [[]]
    last_was_text = False
    for m in _TOKEN.finditer(text):
        literal, null, punct = m.group(1), m.group(2), m.group(3)
        if literal is not None:
            if last_was_text:  # adjacent literals are one text
                stack[-1][-1] += _unescape(literal)
            else:
                stack[-1].append(_unescape(literal))
            last_was_text = True
            continue
        if m.group(0).isspace() or m.group(0).startswith("/"):
            continue
        last_was_text = False
        if null:
            stack[-1].append(None)
        elif punct == "{":
            stack.append([])
        elif punct == "}" and len(stack) > 1:
            done = stack.pop()
            stack[-1].append(done)
    return stack[0]


def _entries(node, out):
    if not isinstance(node, list):
        return
    if len(node) == 3 and isinstance(node[0], str):
        en, pt = node[1], node[2]
        if isinstance(en, str) and isinstance(pt, str):
            out.append((en, pt))
            return
        if isinstance(en, list) and isinstance(pt, list) and len(en) == len(pt):
            out.extend((e, p) for e, p in zip(en, pt) if isinstance(e, str) and isinstance(p, str))
            return
    for child in node:
        _entries(child, out)


def _pattern(text):
    parts = re.split(r"%\d", text)
    return re.compile("^" + "(.+?)".join(re.escape(p) for p in parts) + "$", re.S)


def _plain(text):
    """The text without addresses and names of hosts, which are no language's words."""
    return re.sub(r"\S+@\S+|\b[\w-]+(?:\.[\w-]+)+\b", " ", text)


def _telling(text):
    letters = sum(len(w) for w in WORD.findall(re.sub(r"%\d", " ", text)))
    return letters >= (6 if re.search(r"%\d", text) else 2)


class Catalogue:
    def __init__(self):
        pairs = []
        for path in sorted(glob.glob(os.path.join(SOURCE, "app", "l10n", "texts_*.cpp"))):
            _entries(_lists(path), pairs)
        if len(pairs) < 100:
            raise RuntimeError("the app's catalogue was not read (%d entries)" % len(pairs))
        english = {en for en, pt in pairs}
        portuguese = {pt for en, pt in pairs}
        # A text both languages write alike ("Sites", "%1 min") says nothing, nor
        # does one too short to tell ("%1m", "%1 to %2").
        self.english_only = [_pattern(t) for t in english - portuguese if _telling(t)]
        self.portuguese_only = [_pattern(t) for t in portuguese - english if _telling(t)]

    @staticmethod
    def _matches(patterns, text):
        return any(p.match(text) for p in patterns)

    def is_portuguese(self, text):
        if self._matches(self.portuguese_only, text):
            return True
        if self._matches(self.english_only, text):
            return False
        text = _plain(text)
        words = {w.lower() for w in WORD.findall(text)}
        return bool(PORTUGUESE_LETTERS.search(text) or words & PORTUGUESE_WORDS)

    def is_english(self, text):
        if self._matches(self.english_only, text):
            return True
        if self._matches(self.portuguese_only, text):
            return False
        text = _plain(text)
        words = {w.lower() for w in WORD.findall(text)}
        return bool(words & ENGLISH_WORDS) and not (words & PORTUGUESE_WORDS or PORTUGUESE_LETTERS.search(text))


def learning_content(role):
    """The texts of the role's onboarding facts: Portuguese in both languages by design."""
    path = os.path.join(SOURCE, "app", "assets", "content", "curiosidades", role + ".json")
    with open(path, encoding="utf-8") as source:
        deck = json.load(source)
    out = set()

    def gather(value):
        if isinstance(value, str):
            if value.strip() and not value.startswith("http"):
                out.add(value)
        elif isinstance(value, list):
            for item in value:
                gather(item)
        elif isinstance(value, dict):
            for key, item in value.items():
                if key not in ("id", "icon", "url"):
                    gather(item)
    gather(deck.get("slides", []))
    return out


def without(text, excluded):
    """The text with every excluded passage taken out, in any case (a kicker reads
    its passage in capitals; a node may read a fact with its source)."""
    rest = text
    for passage in sorted(excluded, key=len, reverse=True):
        if passage.lower() in rest.lower():
            rest = re.sub(re.escape(passage), " ", rest, flags=re.I)
    return text if rest == text else rest.strip(" .·:—-\n")


def watch(road, computer, language, excluded=()):
    """After every step of the road, each text the computer's app reads must be in
    the language ("en": nothing Portuguese; "pt": nothing English), the excluded
    passages aside. Fails the road at the step naming the text."""
    catalogue = Catalogue()
    wrong = catalogue.is_portuguese if language == "en" else catalogue.is_english
    checked = set()

    def check(step):
        for text in road.texts(computer):
            if not text or text in checked:
                continue
            checked.add(text)
            rest = without(text, excluded)
            if rest and wrong(rest):
                raise driver.RoadFailure("the %s road reads %r (%s) at the step %r" % (
                    "English" if language == "en" else "Portuguese", text,
                    "Portuguese" if language == "en" else "English", step))
    road.after_step.append(check)
    return checked
