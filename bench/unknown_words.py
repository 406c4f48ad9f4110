"""Rules for words that no dictionary lists, tried on the dev sets.

    python bench/unknown_words.py [--data DIR] [--sets S,...]

A prototype, kept outside the package: it segments each dev half as the
command line's default mode does (``kavro.segment`` line by line, with the
default dictionary of the text's script) and then joins runs of the words
that come out again, one rule at a time and all together, printing the
F-measure of each beside the plain output.  The rules:

* ``numeral``: a run of words made only of Chinese numerals (一 二 ... 十 百
  千 万 亿 两 〇 零), the first one perhaps led by 第, is one word (二十 一 ->
  二十一, 第 三十二 -> 第三十二);
* ``date`` (tried after ``numeral``): a Chinese number before 年, 月 or 日
  is one word with it (三十一 日 -> 三十一日), as ``segment`` already does
  for digits;
* ``name``: a common surname that came out alone, then one or two
  single-character words that are no function word, is one word (姜 春 云 ->
  姜春云); with ``--split-surname`` the given name alone is joined (姜 春云);
* ``foreign``: a run of two or more single-character words, each a
  character that transliterations of foreign names use, is one word (列 夏
  格 -> 列夏格).

The character lists are written here from general knowledge of Chinese
names and transliteration, not taken from any segmented corpus.
"""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from accuracy import DEFAULT_DATA, SETS, gold_words, score  # noqa: E402

NUMERALS = set("〇○零一二三四五六七八九十百千万亿两")
DATE_UNITS = set("年月日")
SURNAMES = set(
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田"
    "董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白"
    "邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤常温"
    "康施文牛樊葛邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝"
    "包宁尚符舒阮柯纪梅童凌毕单季裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍"
    "华喻祁蒲房滕屈饶解牟艾尤阳时穆农司卓古吉缪简车项连芦麦褚娄窦戚岑景党"
    "宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师和仇栾隋商刁沙荣巫寇桑"
    "郎甄丛仲虞敖巩明佘池查麻苑迟邝")
# Characters that are seldom a given name's: particles, pronouns, common
# verbs, prepositions, measure words and the like.
NOT_GIVEN = set(
    "的了是在和与及或也就都而又将被把从对向于以为之其这那不没有个们说等年月"
    "日时中上下里外前后来去到给让使由着过吗呢吧啊我你他她它您每各某该此本"
    "该一二三四五六七八九十百千万亿两第位名种次件批岁元人家国省市县区镇村"
    "和同跟并且但却则再还更很最太已曾正要会能可应该得地所如若因即便虽然及"
    "至自向往朝")
FOREIGN = set(
    "阿埃艾安奥巴拜班邦贝本比彼宾波伯博布查达戴丹德迪蒂杜多厄恩尔法菲费"
    "夫弗福盖甘戈格古哈海汉赫亨胡华霍基吉加贾杰金卡凯坎科克库拉莱赖兰朗劳"
    "勒雷里利莉林琳隆卢鲁路伦罗洛马玛迈麦曼梅门蒙米密明摩莫姆穆纳娜奈内尼"
    "涅努诺欧帕佩彭皮珀普奇齐乔切琼萨塞桑森沙什施舍圣斯苏索塔泰坦汤特提图"
    "托瓦万威韦维温沃乌西希夏谢辛休雅亚扬耶伊因英尤于约泽扎詹兹佐")


def traditional_too(chars):
    """The characters and their traditional forms (opencc s2t and s2hk)."""
    out = set(chars)
    exe = shutil.which("opencc")
    if exe is None:
        return out
    text = "\n".join(sorted(chars)) + "\n"
    for config in ("s2t.json", "s2hk.json", "s2tw.json"):
        res = subprocess.run([exe, "-c", config], input=text.encode("utf-8"),
                             stdout=subprocess.PIPE, check=True)
        out.update(res.stdout.decode("utf-8").split())
    return out


class Rules:
    def __init__(self):
        self.numerals = traditional_too(NUMERALS) | set("兩億萬")
        self.surnames = traditional_too(SURNAMES)
        self.not_given = traditional_too(NOT_GIVEN)
        self.foreign = traditional_too(FOREIGN)

    def is_numeral(self, w):
        return all(c in self.numerals for c in w)

    def numeral(self, words):
        out = []
        for w in words:
            # The word before: numerals, perhaps after 第, or 第 alone.
            before = out[-1][1:] if out and out[-1][:1] == "第" else \
                (out[-1] if out else "")
            if self.is_numeral(w) and (before == "" and out and out[-1] ==
                                       "第" or before and
                                       self.is_numeral(before)):
                out[-1] += w
            else:
                out.append(w)
        return out

    def date(self, words):
        out = []
        for w in words:
            if (w in DATE_UNITS and out and len(out[-1]) > 1
                    and self.is_numeral(out[-1])):
                out[-1] += w
            else:
                out.append(w)
        return out

    def _given(self, w):
        return (len(w) == 1 and "\u4e00" <= w <= "\u9fff"
                and w not in self.not_given)

    def name(self, words, split_surname=False):
        out, i, n = [], 0, len(words)
        while i < n:
            w = words[i]
            if w in self.surnames and i + 1 < n and self._given(words[i + 1]):
                size = 3 if i + 2 < n and self._given(words[i + 2]) else 2
                given = "".join(words[i + 1:i + size])
                out.extend([w, given] if split_surname and size == 3
                           else [w + given])
                i += size
                continue
            out.append(w)
            i += 1
        return out

    def foreign_names(self, words, least=2):
        out, run = [], []

        def flush():
            if len(run) >= least:
                out.append("".join(run))
            else:
                out.extend(run)
            run.clear()
        for w in words:
            if len(w) == 1 and w in self.foreign:
                run.append(w)
            else:
                flush()
                out.append(w)
        flush()
        return out


def segmented_lines(seg, path):
    import kavro
    lines = []
    with open(path, "rb") as f:
        for number, raw in enumerate(f):
            text = raw.rstrip(b"\n").rstrip(b"\r").decode("utf-8")
            if number == 0 and text.startswith("\ufeff"):
                text = text[1:]
            lines.append(kavro.segment(seg, text))
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="folder of the dev sets (default: %(default)s)")
    ap.add_argument("--sets", default=",".join(SETS),
                    help="comma-separated dev sets (default: %(default)s)")
    ap.add_argument("--split-surname", action="store_true",
                    help="the name rule joins the given name only")
    args = ap.parse_args(argv)
    import kavro
    rules = Rules()
    variants = {
        "segment": lambda ws: ws,
        "+ numeral": rules.numeral,
        "+ num, date": lambda ws: rules.date(rules.numeral(ws)),
        "+ name": lambda ws: rules.name(ws, args.split_surname),
        "+ foreign": rules.foreign_names,
    }
    variants["all rules"] = lambda ws: rules.foreign_names(rules.name(
        rules.date(rules.numeral(ws)), args.split_surname))
    sets = [n for n in args.sets.split(",") if n]
    table = {}
    for name in sets:
        seg = kavro.load(lang=SETS[name])
        lines = segmented_lines(seg, os.path.join(args.data,
                                                  f"{name}_dev.utf8"))
        gold = gold_words(os.path.join(args.data, f"{name}_dev_gold.utf8"))
        for variant, rule in variants.items():
            words = [w for line in lines for w in rule(line)]
            table.setdefault(variant, {})[name] = score(gold, words)[2]
    row = "{:<12}" + " {:>8}" * len(sets)
    print("F-measure on the dev halves, 'max' mode, each rule alone")
    print(row.format("", *(s.upper() for s in sets)))
    for variant, by_set in table.items():
        print(row.format(variant, *(f"{by_set[s]:.4f}" for s in sets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
