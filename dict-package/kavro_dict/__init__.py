"""kavro's dictionaries, as data: one LANG.dict per language (zh-hans.dict,
...), its compiled index LANG.dict.kvx and its stop list LANG.stop, with a
NOTICE naming their
sources, licences and checksums.

kavro finds them through the import system (kavro._packaged) without
importing this package; it holds no code.
"""
