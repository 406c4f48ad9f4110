"""The characters of segment's rules for words that no dictionary lists.

Written from general knowledge of Chinese numerals, personal names and the
transliteration of foreign names (not from any segmented corpus), each list
in simplified characters followed by the traditional forms that opencc
gives for them (s2t, s2hk, s2tw).  kavro/word_chars.h holds the same sets
for the native rules: ``python scripts/word_chars.py`` writes it from here.
"""

# Chinese numerals: a run of words made only of them is one number.
NUMERALS = "〇○零一二三四五六七八九十百千万亿两" "億兩萬"
# What follows a number in Chinese numerals to make a date.
DATE_UNITS = "年月日"
# The ordinal prefix that a number in Chinese numerals may follow.
ORDINAL = "第"
# Common surnames.
SURNAMES = (
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田"
    "董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白"
    "邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤常温"
    "康施文牛樊葛邢安齐易乔伍庞颜倪庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝"
    "包宁尚符舒阮柯纪梅童凌毕单季裴霍涂成苗谷盛曲翁冉骆蓝路游辛靳管柴蒙鲍"
    "华喻祁蒲房滕屈饶解牟艾尤阳时穆农司卓古吉缪简车项连芦麦褚娄窦戚岑景党"
    "宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师和仇栾隋商刁沙荣巫寇桑"
    "郎甄丛仲虞敖巩明佘池查麻苑迟邝"
    "劉叢吳呂喬單嚴塗婁孫宮寧嶽師張應於時楊榮欒歐湯溫畢盧竇範簡紀繆羅聶莊"
    "華萬葉蔣藍蘆蘇蘭衛衞許謝譚費賀賈趙車農連遊遲邊鄒鄔鄧鄭鄺錢鍾閆閔關陳"
    "陸陽鞏韋韓項顏顧餘饒馬馮駱魯鮑麥黃黨齊龍龐龔")
# Characters that are seldom a given name's: particles, pronouns, common
# verbs, prepositions, measure words and the like.
NOT_GIVEN = (
    "的了是在和与及或也就都而又将被把从对向于以为之其这那不没有个们说等年月"
    "日时中上下里外前后来去到给让使由着过吗呢吧啊我你他她它您每各某该此本"
    "该一二三四五六七八九十百千万亿两第位名种次件批岁元人家国省市县区镇村"
    "和同跟并且但却则再还更很最太已曾正要会能可应该得地所如若因即便虽然及"
    "至自向往朝"
    "並來個們億兩則區卻嗎國將對後從應於時會歲沒為爲種給縣與萬著裏裡該說説"
    "讓這過還鎮雖")
# Characters that transliterations of foreign names use.
FOREIGN = (
    "阿埃艾安奥巴拜班邦贝本比彼宾波伯博布查达戴丹德迪蒂杜多厄恩尔法菲费"
    "夫弗福盖甘戈格古哈海汉赫亨胡华霍基吉加贾杰金卡凯坎科克库拉莱赖兰朗劳"
    "勒雷里利莉林琳隆卢鲁路伦罗洛马玛迈麦曼梅门蒙米密明摩莫姆穆纳娜奈内尼"
    "涅努诺欧帕佩彭皮珀普奇齐乔切琼萨塞桑森沙什施舍圣斯苏索塔泰坦汤特提图"
    "托瓦万威韦维温沃乌西希夏谢辛休雅亚扬耶伊因英尤于约泽扎詹兹佐"
    "亞倫傑內凱勞喬圖奧庫揚於歐湯溫漢澤烏爾瑪瓊盧約納維羅聖茲華萊萬蓋薩蘇"
    "蘭裏裡託諾謝貝費賈賓賴達邁門韋馬魯麥齊")
