"""kavro as spaCy's tokenizer (the extra ``spacy``).

Registered through spaCy's entry points as ``kavro.Tokenizer.v1``::

    nlp = spacy.blank("zh", config={"nlp": {"tokenizer": {
        "@tokenizers": "kavro.Tokenizer.v1"}}})

with the optional arguments ``lang`` (a default dictionary), ``dictionary``
(a dictionary file) and ``user`` (user dictionaries), as ``kavro.Tokenizer``
takes them. A Doc's tokens are ``kavro.segment``'s words in the "max" mode,
each with the white space after it as its ``whitespace_`` (white space other
than one space is a token of its own, as spaCy's own tokenizers make it).
``nlp.to_disk`` saves copies of the user dictionaries inside the pipeline,
and ``spacy.load`` of it reads those copies, so that a saved pipeline needs
none of the original files; the dictionary itself is named by its language,
or by its path.
"""

from __future__ import annotations

import json
import os
import shutil

from .text import tokenize
from .tokenizer import Tokenizer, _segmenter

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Callable, Iterable, List, Optional, Sequence, Tuple

__all__ = ["KavroTokenizer", "create_tokenizer"]

_CONFIG = "kavro.json"


def create_tokenizer(lang: "Optional[str]" = None,
                     dictionary: "Optional[str]" = None,
                     user: "Sequence[str]" = ()) -> "Callable[[Any], KavroTokenizer]":
    """The factory that spaCy's config names ``kavro.Tokenizer.v1``: it
    makes a KavroTokenizer on the pipeline's vocabulary."""
    # Checked here, so that a bad argument fails when the pipeline is made.
    Tokenizer(lang=lang, dictionary=dictionary, user=user)

    def make(nlp: "Any") -> KavroTokenizer:
        return KavroTokenizer(nlp.vocab, lang=lang, dictionary=dictionary,
                              user=user)
    return make


class KavroTokenizer:
    """spaCy's tokenizer interface over ``kavro.segment``'s words."""

    def __init__(self, vocab: "Any", lang: "Optional[str]" = None,
                 dictionary: "Optional[str]" = None,
                 user: "Sequence[str]" = ()) -> None:
        self.vocab = vocab
        self.words = Tokenizer(lang=lang, dictionary=dictionary, user=user)

    def __call__(self, text: str) -> "Any":
        # Looked up by name: the type checker need not know spaCy.
        import importlib
        Doc = importlib.import_module("spacy.tokens").Doc
        words, spaces = _words_and_spaces(
            text, tokenize(self._segmenter(), text))
        return Doc(self.vocab, words=words, spaces=spaces)

    def pipe(self, texts: "Iterable[str]", batch_size: int = 1000) -> "Any":
        for text in texts:
            yield self(text)

    def _segmenter(self) -> "Any":
        words = self.words
        return _segmenter((words.lang, words.dictionary, words.user))

    # --- saving and loading -------------------------------------------------

    def to_disk(self, path: "Any", *, exclude: "Iterable[str]" = ()) -> None:
        """Writes the choice of dictionary, and copies of the user
        dictionaries, into the directory ``path``."""
        os.makedirs(path, exist_ok=True)
        names = []
        for number, source in enumerate(self.words.user):
            name = f"user-{number}-{os.path.basename(source)}"
            shutil.copyfile(source, os.path.join(path, name))
            names.append(name)
        config = {"lang": self.words.lang, "dictionary": self.words.dictionary,
                  "user": names}
        with open(os.path.join(path, _CONFIG), "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False)

    def from_disk(self, path: "Any", *, exclude: "Iterable[str]" = ()
                  ) -> KavroTokenizer:
        """Reads what ``to_disk`` wrote: the user dictionaries are then the
        copies in ``path``."""
        with open(os.path.join(path, _CONFIG), encoding="utf-8") as f:
            config = json.load(f)
        self.words = Tokenizer(
            lang=config["lang"], dictionary=config["dictionary"],
            user=[os.path.join(path, name) for name in config["user"]])
        return self

    def to_bytes(self, *, exclude: "Iterable[str]" = ()) -> bytes:
        """The choice of dictionary and the user dictionaries' contents."""
        users = []
        for source in self.words.user:
            with open(source, "rb") as f:
                users.append((os.path.basename(source),
                              f.read().decode("utf-8", "surrogateescape")))
        return json.dumps({"lang": self.words.lang,
                           "dictionary": self.words.dictionary,
                           "user": users}, ensure_ascii=False).encode("utf-8")

    def from_bytes(self, data: bytes, *, exclude: "Iterable[str]" = ()
                   ) -> KavroTokenizer:
        """Reads what ``to_bytes`` gave: the user dictionaries are written
        to files of the user's cache directory, named by their contents."""
        import hashlib
        from .compiled import _cache_directory
        config = json.loads(data.decode("utf-8"))
        directory = os.path.join(_cache_directory() or ".", "spacy")
        os.makedirs(directory, mode=0o700, exist_ok=True)
        paths = []
        for name, text in config["user"]:
            content = text.encode("utf-8", "surrogateescape")
            digest = hashlib.sha256(content).hexdigest()[:32]
            path = os.path.join(directory, f"{digest}-{name}")
            if not os.path.isfile(path):
                temporary = f"{path}.{os.getpid()}.tmp"
                with open(temporary, "wb") as f:
                    f.write(content)
                os.replace(temporary, path)
            paths.append(path)
        self.words = Tokenizer(lang=config["lang"],
                               dictionary=config["dictionary"], user=paths)
        return self


def _words_and_spaces(text: str, spans: "Iterable[Tuple[str, int, int]]"
                      ) -> "Tuple[List[str], List[bool]]":
    """spaCy's words and spaces for the words of ``text`` at ``spans``
    (in order, white space between them): one space after a word is its
    whitespace, any other white space a token of its own."""
    words: "List[str]" = []
    spaces: "List[bool]" = []
    at = 0
    for word, start, end in list(spans) + [("", len(text), len(text))]:
        gap = text[at:start]
        if gap:
            if words and gap[0] == " ":
                spaces[-1] = True
                gap = gap[1:]
            if gap:
                words.append(gap)
                spaces.append(False)
        if word:
            words.append(word)
            spaces.append(False)
        at = end
    return words, spaces
