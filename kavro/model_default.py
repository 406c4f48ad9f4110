"""Whether the model beside each default dictionary is on by default.

Written by bench/model_gate.py (python bench/model_gate.py --write), which
measures the model of each script on the dev sets and decides; the digests
are the SHA-256 of the dictionary and the model it measured.
"""

ON = {
    'zh-hans': False,
    'zh-hant': False,
}
DICTIONARY = {
    'zh-hans': 'd238ad88e4bb8cb1641715cdda9baa58c273cc3dc2b331b4eaf5ab8aa32a1639',
    'zh-hant': '4851f0b31c8b20fc987ca392dae38b3016c842ca6cce8ed0324b0d5e7f3c66f5',
}
MODEL = {
    'zh-hans': '7f3132ad71759edb8382d821602c867c3946afec4672db2edfe46e750a47a2fa',
    'zh-hant': 'ce8427a2272fe5fea7494961d759260eb66efcfefbc22c59680be0f88c51c85e',
}
