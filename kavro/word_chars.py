"""The characters of segment's rules for words that no dictionary lists.

Written from general knowledge of Chinese numerals, personal names and the
transliteration of foreign names (not from any segmented corpus).  Each list
is written in simplified characters and holds the traditional forms of
them too, from the one table ``TRADITIONAL`` (the forms that opencc's s2t,
s2hk and s2tw give), so that a rule reads traditional text as it reads
simplified.  src/core/word_chars.h holds the same sets for the native rules:
``python scripts/word_chars.py`` writes it from here.
"""

# Each simplified character that has other traditional forms, followed by
# them, one entry a word.
TRADITIONAL = dict(
    (entry[0], entry[1:]) for entry in (
        "万萬 与與 丛叢 两兩 严嚴 个個 为爲為 乌烏 乔喬 于於 亚亞 亿億 从從 "
        "们們 会會 伦倫 余餘 党黨 兰蘭 关關 兹茲 内內 农農 冯馮 凯凱 刘劉 "
        "则則 劳勞 区區 华華 单單 卢盧 卫衛衞 却卻 县縣 叶葉 后後 吕呂 吗嗎 "
        "吴吳 国國 图圖 圣聖 奥奧 娄婁 孙孫 宁寧 宫宮 宾賓 对對 将將 尔爾 "
        "岁歲 岳嶽 巩鞏 师師 并並 庄莊 库庫 应應 庞龐 张張 托託 扬揚 时時 "
        "来來 杨楊 杰傑 栾欒 欧歐 毕畢 汉漢 汤湯 没沒 泽澤 涂塗 游遊 玛瑪 "
        "琼瓊 盖蓋 着著 种種 窦竇 简簡 约約 纪紀 纳納 给給 维維 缪繆 罗羅 "
        "聂聶 芦蘆 苏蘇 范範 荣榮 莱萊 萨薩 蒋蔣 蓝藍 虽雖 让讓 许許 该該 "
        "说說説 诺諾 谢謝 谭譚 贝貝 费費 贺賀 贾賈 赖賴 赵趙 车車 边邊 达達 "
        "过過 迈邁 还還 这這 连連 迟遲 邓鄧 邝鄺 邬鄔 邹鄒 郑鄭 里裏裡 钟鍾 "
        "钱錢 镇鎮 门門 闫閆 闵閔 阳陽 陆陸 陈陳 韦韋 韩韓 项項 顾顧 颜顏 "
        "饶饒 马馬 骆駱 鲁魯 鲍鮑 麦麥 黄黃 齐齊 龙龍 龚龔 "
    ).split())


def with_traditional(chars: str) -> str:
    """``chars``, then the traditional forms of each that are not there."""
    out = dict.fromkeys(chars)
    for c in chars:
        out.update(dict.fromkeys(TRADITIONAL.get(c, "")))
    return "".join(out)


# Chinese numerals: a run of words made only of them is one number.
NUMERALS = with_traditional("〇○零一二三四五六七八九十百千万亿两")
# The numerals that join the digits before them (100亿, 30万).
DIGIT_NUMERALS = with_traditional("万亿")
# The units of date and time that join the digits before them (12月, 8时),
# besides 年 (which does not before 代).
TIME_UNITS = with_traditional("月日时分秒")
# What follows a number in Chinese numerals to make a date.
DATE_UNITS = with_traditional("年月日")
# The ordinal prefix that a number in Chinese numerals may follow.
ORDINAL = "第"
# Common surnames.
SURNAMES = with_traditional(
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁"
    "潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦"
    "邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤常温康施文牛樊葛"
    "邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝包宁尚符舒阮柯纪"
    "梅童凌毕单季裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍华喻祁蒲房滕屈饶解牟"
    "艾尤阳时穆农司卓古吉缪简车项连芦麦褚娄窦戚岑景党宫费卜冷晏席卫米柏宗瞿桂"
    "全佟应臧闵苟邬边卞姬师和仇栾隋商刁沙荣巫寇桑郎甄丛仲虞敖巩明佘池查麻苑迟"
    "邝溫")
# Characters that are seldom a given name's: particles, pronouns, common
# verbs, prepositions, measure words and the like.
NOT_GIVEN = with_traditional(
    "的了是在和与及或也就都而又将被把从对向于以为之其这那不没有个们说等年月日"
    "时中上下里外前后来去到给让使由着过吗呢吧啊我你他她它您每各某该此本一二三"
    "四五六七八九十百千万亿两第位名种次件批岁元人家国省市县区镇村同跟并且但却"
    "则再还更很最太已曾正要会能可应得地所如若因即便虽然至自往朝")
# Characters that transliterations of foreign names use.
FOREIGN = with_traditional(
    "阿埃艾安奥巴拜班邦贝本比彼宾波伯博布查达戴丹德迪蒂杜多厄恩尔法菲费夫弗福"
    "盖甘戈格古哈海汉赫亨胡华霍基吉加贾杰金卡凯坎科克库拉莱赖兰朗劳勒雷里利莉"
    "林琳隆卢鲁路伦罗洛马玛迈麦曼梅门蒙米密明摩莫姆穆纳娜奈内尼涅努诺欧帕佩彭"
    "皮珀普奇齐乔切琼萨塞桑森沙什施舍圣斯苏索塔泰坦汤特提图托瓦万威韦维温沃乌"
    "西希夏谢辛休雅亚扬耶伊因英尤于约泽扎詹兹佐溫")
