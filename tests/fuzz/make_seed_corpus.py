#!/usr/bin/env python3
"""Writes the seed corpus of the state-restore fuzzer into corpus/ beside this script.

Blobs as the plug-in saves them, at its defaults and at the ends of every
range, and hand-made damaged ones: one file for each way a saved state can
go wrong that has mattered so far. Run it again after changing the list;
the files are committed, so the fuzzer and the tests need no Python.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?> '


def blob(text, length=None, magic=b"VC2!"):
    data = text.encode("utf-8") if isinstance(text, str) else text
    size = len(data) if length is None else length
    return magic + struct.pack("<i", size) + data + b"\0"


def params(children, tag="PARAMETERS"):
    return f"{DECLARATION}<{tag}>{children}</{tag}>"


def entries(ceiling="-1.0", drive="6.0", mix="1.0", mode="0.0", output="0.0"):
    # In the order the plug-in writes them: by parameter ID.
    values = dict(ceiling=ceiling, drive=drive, mix=mix, mode=mode, output=output)
    return "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in values.items())


def saved(**values):
    return blob(params(entries(**values)))


DEFAULTS = params(entries())

seeds = {
    # As the plug-in saves them.
    "saved-defaults": saved(),
    "saved-minimum": saved(ceiling="-12.0", drive="0.0", mix="0.0", mode="1.0", output="-18.0"),
    "saved-maximum": saved(ceiling="0.0", drive="24.0", mix="1.0", mode="3.0", output="6.0"),
    "saved-fractions": saved(ceiling="-7.25", drive="13.36999988555908", mix="0.300000011920929",
                             mode="2.0", output="4.5"),
    "saved-lower-case-root": blob(params(entries(), tag="parameters")),

    # Damaged framing.
    "header-only": blob(DEFAULTS)[:8],
    "truncated-text": blob(DEFAULTS)[:120],
    "magic-reversed": blob(DEFAULTS, magic=b"!2CV"),
    "length-zero": blob(DEFAULTS, length=0),
    "length-negative": blob(DEFAULTS, length=-5),
    "length-past-the-data": blob(DEFAULTS, length=100000),
    "length-huge": blob(DEFAULTS, length=0x7FFFFFFF),
    "length-cuts-a-tag": blob(DEFAULTS, length=100),
    "zero-byte-first": b"VC2!" + struct.pack("<i", 20) + b"\0" + DEFAULTS.encode()[1:] + b"\0",
    "zero-byte-inside": blob(DEFAULTS.encode().replace(b'"drive"', b'"dr\0ve"')),
    "empty-text": blob(""),
    "not-xml": blob("VC2! is not a document <<<"),
    "another-root": blob(params(entries(), tag="SETTINGS")),
    "over-size-limit": blob(params(entries() + " " * (64 * 1024))),
    "byte-order-mark": blob(b"\xef\xbb\xbf" + DEFAULTS.encode()),

    # Values.
    "value-not-finite": saved(drive="nan", output="inf", mix="-inf", ceiling="1e400"),
    "value-out-of-range": saved(drive="40", ceiling="-40", mode="9", output="1e39", mix="-1e39"),
    "value-not-a-number": saved(drive="loud", mode="Tube", ceiling="x", mix=""),
    "value-off-the-grid": saved(drive="6.004", ceiling="-1.0000001", mix="0.9996", mode="2.5"),
    "value-tiny": saved(drive="1e-320", ceiling="-0.0", mix="4.9e-324"),
    "value-exponent-overflow": saved(drive="6.0e" + "9" * 30, ceiling="-1e-" + "9" * 30, mix="1e0000000000000000000"),
    "value-long-digits": saved(drive="6." + "0" * 5000 + "1", mix="0." + "9" * 3000),

    # Entries.
    "entry-missing": blob(params('<PARAM id="ceiling" value="-3.0"/><PARAM id="drive" value="9.0"/>')),
    "entry-without-value": blob(params('<PARAM id="drive"/><PARAM id="output" value="-5.5"/>')),
    "entry-unknown": blob(params(entries() + '<PARAM id="gain" value="3.0"/><FOO bar="1"><BAZ/></FOO>')),
    "entry-other-type": blob(params('<SETTING id="drive" value="12.0"/>')),
    "entry-duplicated": blob(params(entries() + '<PARAM id="drive" value="20.0"/>')),
    "attribute-duplicated": blob(params('<PARAM id="drive" value="3.0" value="20.0"/>')),
    "attribute-base64-prefix": blob(params('<PARAM id="drive" base64:value="MTIuMA==" value="20.0"/>')),
    "attribute-escapes": blob(params('<PARAM id="drive" value="1&#50;.0"/><X a="&lt;&amp;&gt;&quot;&apos;&#10;&#x9;"/>')),
    "text-comment-cdata": blob(params('<!-- note -->' + entries() + 'text<![CDATA[<PARAM id="mix" value="0"/>]]>')),

    # Not UTF-8.
    "utf8-truncated-at-end": blob(params(entries()).encode()[:-14] + b'\xe2\x82'),
    "utf8-truncated-in-attribute": blob(params('<PARAM id="drive" value="6.0\xc3"/>'.encode("latin-1").decode("latin-1")).encode("latin-1")),
    "utf8-overlong": blob(params(entries()).encode().replace(b"drive", b"dri\xc1\xb6e")),
    "utf8-surrogate": blob(params(entries()).encode().replace(b"drive", b"dr\xed\xa0\x80ve")),
    "utf8-latin1-declared": blob('<?xml version="1.0" encoding="ISO-8859-1"?> <PARAMETERS><PARAM id="drive\xe9" value="9"/></PARAMETERS>'.encode("latin-1")),

    # Structure.
    "nesting-deep": blob(params("<A>" * 3000 + "</A>" * 3000)),
    "nesting-limit": blob(params("<A>" * 14 + "</A>" * 14 + entries())),
    "doctype": blob('<?xml version="1.0"?><!DOCTYPE PARAMETERS [<!ELEMENT PARAMETERS ANY>]>'
                    + params(entries())[len(DECLARATION):]),
    "entity-self-reference": blob('<?xml version="1.0"?><!DOCTYPE P [<!ENTITY a "&a;">]><PARAMETERS><PARAM id="drive" value="&a;"/></PARAMETERS>'),
    "entity-amplification": blob('<?xml version="1.0"?><!DOCTYPE P [<!ENTITY a "' + "x" * 4000 + '">'
                                 + '<!ENTITY b "' + "&a;" * 2000 + '">]><PARAMETERS><X v="&b;&b;&b;"/></PARAMETERS>'),
    "entity-unterminated": blob(params('<PARAM id="drive" value="6.0&amp"/>')),
    "entity-unknown": blob(params('<PARAM id="drive" value="&six;"/>')),
    "entity-char-reference-out-of-range": blob(params('<PARAM id="drive" value="&#99999999999;"/>')),
    "processing-instruction-then-text": blob(params('<?foo bar?>text' + entries())),
    "processing-instruction-first": blob('<?foo?>' + params(entries())),
    "declaration-twice": blob(DECLARATION + params(entries())),
}


def main():
    CORPUS.mkdir(exist_ok=True)
    for old in CORPUS.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (CORPUS / name).write_bytes(data)
    print(f"{len(seeds)} seeds in {CORPUS}")


if __name__ == "__main__":
    main()
