#!/usr/bin/env python3
"""Checks that README.md and docs/*.md name only what the tree holds.

Usage: check-docs.py [--bridge-js BUILD/shell/bridge.js] [--root DIR]

Reports, as FILE:LINE: ..., and exits 1 when a doc names

- a file that is not in the tree. A file is named by a link's target
  (resolved against the doc's folder), or by a token with a folder and an
  extension (`dir/name.ext`) in backticks or in a code block; the token may
  be the end of a tracked file's path (`src/main.js`) or a glob
  (`fuzz/*.cmake`) that matches one. Build outputs (`build/...`), absolute,
  home and `$VAR/...` paths, URLs and placeholders (anything with `<...>`)
  are not files of the tree and are not checked.
- a bridge method the page cannot call. A doc names a bridge method in the
  first column of a table whose first header is "Method", and as
  `App.Name(` in backticks (`window.jotwick.App.Name(...)`). The methods are
  the list the build puts in front of the shell's bridge script (the
  jotwick_bridge_methods tool writes the dispatch table's methods and the
  ones the shell answers itself there); without --bridge-js they are not
  checked.
- an identifier of code shape that occurs nowhere in the source: a backticked
  name in UpperCamelCase (`LatestValueWriter`), a constant (`kBurstBytes`),
  one qualified with `::` (`store::ReplaceFile`, `Storage::Flush`) or a test
  name (`StorageTest.AFailedWrite...`; `...` or a trailing `(` may cut it).
  The source is every tracked file but the Markdown files and the fuzz seeds,
  with its comments left out, so a stale comment does not keep a name alive.
  A qualified name exists when it occurs as written, or when one file
  declares every qualifier (a namespace, class, struct or enum) and holds the
  last name.
"""

import argparse
import fnmatch
import json
import os
import re
import subprocess
import sys

# Names of code shape the docs use that are not ours to define: the engine's
# and the toolkit's, mentioned to say why we do not use them.
ALLOWED_NAMES = {
    "ArrayBuffer",  # a reply value WebKit cannot carry
    "GtkFileDialog",  # newer than Debian 12's GTK
}

SOURCE_SKIP = re.compile(r"(\.md$|^fuzz/corpus/|\.(png|ico|ttf|otf|woff2?)$|package-lock\.json$)")
C_LIKE = (".h", ".cc", ".c", ".cpp", ".js", ".mjs", ".cjs", ".css")
HASH_LIKE = (".py", ".sh", ".cmake", ".txt", ".yml", ".yaml", ".in")

IDENT = r"[A-Za-z_~][A-Za-z0-9_]*"
UPPER_CAMEL = re.compile(r"^[A-Z][a-z0-9]+(?:[A-Z][A-Za-z0-9]*)+$|^k[A-Z][A-Za-z0-9]+$")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode()
        return [p for p in out.split("\0") if p]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, dirs, names in os.walk(root):
            dirs[:] = [x for x in dirs if x not in (".git", "build", "node_modules")]
            files += [os.path.relpath(os.path.join(d, n), root) for n in names]
        return files


# A literal or a comment; comments become a blank, literals stay.
C_TOKENS = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|`(?:\\.|[^`\\])*`'
                      r"|//[^\n]*|/\*.*?\*/", re.S)
HASH_TOKENS = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|#[^\n]*')
XML_COMMENT = re.compile(r"<!--.*?-->", re.S)


def without_comments(path, text):
    def blank(m):
        s = m.group(0)
        return " " if s[0] in "/#" else s

    if path.endswith(C_LIKE):
        return C_TOKENS.sub(blank, text)
    if path.endswith(HASH_LIKE) or os.path.basename(path) == "CMakeLists.txt":
        return HASH_TOKENS.sub(blank, text)
    if path.endswith((".xml", ".html")):
        return XML_COMMENT.sub(" ", text)
    return text


class Source:
    """The tree's code with comments left out: its words and what each file declares."""

    def __init__(self, root, files):
        self.texts = {}
        for p in files:
            if SOURCE_SKIP.search(p):
                continue
            try:
                with open(os.path.join(root, p), encoding="utf-8") as f:
                    self.texts[p] = without_comments(p, f.read())
            except (UnicodeDecodeError, OSError):
                continue
        self.all_text = "\n".join(self.texts.values())
        self.words = set(WORD.findall(self.all_text))
        self.files = []  # (scopes, words) per file
        for text in self.texts.values():
            scopes = set()
            for m in re.finditer(r"\bnamespace\s+([A-Za-z_][\w:]*)", text):
                scopes.update(m.group(1).split("::"))
            for m in re.finditer(r"\b(?:class|struct|enum(?:\s+class)?)\s+([A-Za-z_]\w*)", text):
                scopes.add(m.group(1))
            self.files.append((scopes, set(WORD.findall(text))))

    def has_qualified(self, name):
        if name in self.all_text:
            return True
        parts = [p for p in name.split("::") if p]
        *quals, last = parts
        return any(all(q in scopes for q in quals) and last.lstrip("~") in words
                   for scopes, words in self.files)


def bridge_methods(bridge_js):
    """The names the generated bridge script gives the page's App object."""
    with open(bridge_js, encoding="utf-8") as f:
        m = re.match(r"const JOTWICK_METHODS = (\[.*\]);$", f.readline().strip())
    if not m:
        sys.exit(f"check-docs: {bridge_js} does not start with the method list")
    return set(json.loads(m.group(1)))


CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
PATH_TOKEN = re.compile(r"^[\w.\-*/]*[\w\-*]/[\w.\-*]*[\w\-*]\.[A-Za-z0-9]+$")


def skipped_path(tok):
    return (tok.startswith(("/", "~", "$", "build/")) or "://" in tok or "<" in tok
            or "…" in tok)


def path_tokens(text, top_folders):
    """Paths with a folder and an extension, and paths into one of the tree's
    top folders without one (`store/journal`: a folder, or a file's stem)."""
    for raw in text.split():
        braces = re.search(r"\{([\w.,]+)\}", raw)  # `share/live_record.{h,cc}`
        if braces:
            yield from (t for alt in braces.group(1).split(",")
                        for t in path_tokens(raw[:braces.start()] + alt + raw[braces.end():],
                                             top_folders))
            continue
        tok = raw.strip("\"'()[]{},;:")
        while tok.startswith(("./", "../")):
            tok = tok.split("/", 1)[1]
        if skipped_path(tok) or "node_modules" in tok:
            continue
        if PATH_TOKEN.match(tok) or re.fullmatch(r"[A-Za-z][\w\-]*/", tok) or (re.fullmatch(r"[\w\-]+(/[\w\-.]+)+/?", tok)
                                     and tok.split("/")[0] in top_folders):
            yield tok


def code_names(span):
    """The names of code shape a backticked span holds, as (kind, name)."""
    s = span.strip()
    if "(" in s:
        s = s[: s.index("(")]
    if "…" in s:
        # A cut name: what is left must occur as written.
        if re.fullmatch(r"[\w.:…]+", s) and re.search(r"[A-Z]", s):
            for part in s.split("."):
                if part.strip("…"):
                    yield "cut", part.strip("…")
        return
    if not re.fullmatch(rf"(?:::)?{IDENT}(?:(?:::|\.){IDENT})*", s):
        return
    for part in s.split("."):
        if "::" in part:
            yield "qualified", part
        elif UPPER_CAMEL.match(part):
            yield "word", part


class Checker:
    def __init__(self, root, files, source, methods):
        self.root = root
        self.files = set(files)
        self.suffixes = set()
        for p in files:
            parts = p.split("/")
            for i in range(1, len(parts)):
                self.suffixes.add("/".join(parts[i:]))
        self.top_folders = {p.split("/")[0] for p in files if "/" in p}
        self.source = source
        self.methods = methods
        self.problems = []

    def report(self, doc, line, what):
        self.problems.append(f"{doc}:{line}: {what}")

    def is_tree_file(self, tok):
        if re.fullmatch(r"[\w\-]+/", tok):
            return any(p.startswith(tok) or ("/" + tok) in p for p in self.files)
        tok = tok.rstrip("/")
        if any(c in tok for c in "*?["):
            return any(fnmatch.fnmatchcase(p, tok) or fnmatch.fnmatchcase(p, "*/" + tok)
                       for p in self.files)
        return tok in self.files or tok in self.suffixes or any(
            p.startswith((tok + "/", tok + ".")) for p in self.files)

    def check_link(self, doc, line, target):
        target = target.split("#", 1)[0]
        if not target or re.match(r"^[a-z][a-z0-9+.-]*:", target) or skipped_path(target):
            return
        path = os.path.normpath(os.path.join(os.path.dirname(doc), target))
        if path not in self.files and not os.path.isdir(os.path.join(self.root, path)):
            self.report(doc, line, f"link to {target}: no such file in the tree")

    def check_method(self, doc, line, name):
        if name not in self.methods:
            self.report(doc, line, f"bridge method {name} is not one the page can call")

    def check_names(self, doc, line, span):
        for kind, name in code_names(span):
            if name in ALLOWED_NAMES:
                continue
            if kind == "qualified":
                found = self.source.has_qualified(name)
            elif kind == "cut":
                found = name in self.source.all_text
            else:
                found = name in self.source.words
            if not found:
                self.report(doc, line, f"`{name}` occurs nowhere in the source")

    def check_doc(self, doc):
        with open(os.path.join(self.root, doc), encoding="utf-8") as f:
            lines = f.read().split("\n")
        fence = None  # the fence of the code block we are in
        indented = False  # inside a code block of indented lines
        method_table = False
        for n, text in enumerate(lines, 1):
            stripped = text.strip()
            if fence:
                if stripped.startswith(fence):
                    fence = None
                else:
                    self.check_paths(doc, n, text)
                continue
            if stripped.startswith(("```", "~~~")):
                fence = stripped[:3]
                continue
            prev_blank = n == 1 or not lines[n - 2].strip()
            indented = text.startswith(("    ", "\t")) and (prev_blank or indented) and \
                not stripped.startswith(("- ", "* ", "|"))
            if indented:
                self.check_paths(doc, n, text)
                continue
            if stripped.startswith("|"):
                cells = [c.strip() for c in stripped.strip("|").split("|")]
                below = lines[n].strip() if n < len(lines) else ""
                if re.fullmatch(r"\|[-:| ]+\|?", below):
                    method_table = cells[0] == "Method"  # a header row
                elif method_table and not re.fullmatch(r"[-: ]*", "".join(cells)):
                    m = re.fullmatch(r"`(\w+)`", cells[0])
                    if m:
                        self.check_method(doc, n, m.group(1))
            else:
                method_table = False
            for m in LINK.finditer(text):
                self.check_link(doc, n, m.group(1))
            for m in CODE_SPAN.finditer(text):
                span = m.group(2)
                self.check_paths(doc, n, span)
                for call in re.finditer(r"\bApp\.(\w+)\(", span):
                    self.check_method(doc, n, call.group(1))
                self.check_names(doc, n, span)

    def check_paths(self, doc, line, text):
        for tok in path_tokens(text, self.top_folders):
            if not self.is_tree_file(tok):
                self.report(doc, line, f"`{tok}` is not a file of the tree")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    ap.add_argument("--bridge-js", help="the bridge script the build generated")
    args = ap.parse_args()
    root = os.path.normpath(args.root)

    files = tracked_files(root)
    docs = ["README.md"] + sorted(p for p in files if re.fullmatch(r"docs/[^/]+\.md", p))
    methods = bridge_methods(args.bridge_js) if args.bridge_js else None
    checker = Checker(root, files, Source(root, files), methods)
    if methods is None:
        checker.check_method = lambda *a: None
    for doc in docs:
        checker.check_doc(doc)
    for p in checker.problems:
        print(p)
    if checker.problems:
        print(f"check-docs: {len(checker.problems)} problem(s) in README.md and docs/")
        return 1
    print(f"check-docs: the {len(docs)} docs name only what the tree holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
