// The labels Word's numbering shows in front of paragraphs: counters in each
// number format, multi-level lists restarting, start overrides, alternate
// content counted per reader, and numbering taken from the paragraph's own
// w:numPr or through its style's basedOn chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using zudovudud::NumberingLabels;
using zudovudud::NumberLabel;
using Source = NumberingLabels::Source;
using qmtest::kWR;

const std::string kMcDecl = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// A numbering part, a styles part and a body, parsed, with the body's
// paragraphs in document order.
struct Doc {
  xml::Document numbering, styles, document;
  zudovudud::StyleMap map;
  std::vector<const xml::Element*> paras;

  Doc(const std::string& numbering_inner, const std::string& body, const std::string& styles_inner = "")
      : numbering(xml::Document::parse(qmtest::w_part("numbering", numbering_inner))),
        styles(xml::Document::parse(qmtest::w_part("styles", styles_inner))),
        document(xml::Document::parse(qmtest::w_document(body, " " + kMcDecl))),
        map(zudovudud::styles_from_root(styles.root())) {
    for (const xml::Element* p : xml::iter(document.root(), kWR + "p")) paras.push_back(p);
  }

  // Each paragraph as `source` reads it: "-" with no numbering, "?" counted
  // without an exact label, else the label.
  std::vector<std::string> read(Source source = Source::kOwn) const {
    const NumberingLabels labels(numbering.root(), paras, &map, source);
    std::vector<std::string> out;
    for (const xml::Element* p : paras) {
      const NumberLabel* l = labels.of(p);
      out.push_back(!l ? "-" : l->text ? *l->text : "?");
    }
    return out;
  }
};

// One w:lvl: its level, format ("" leaves w:numFmt out), text and start; the
// raw XML `more` inside.
std::string lvl(int ilvl, const std::string& fmt, const std::string& text, int start = 1,
                const std::string& more = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" + std::to_string(start) + "\"/>" +
         (fmt.empty() ? "" : "<w:numFmt w:val=\"" + fmt + "\"/>") + "<w:lvlText w:val=\"" + text + "\"/>" + more +
         "</w:lvl>";
}

std::string abstract_num(int id, const std::string& levels) {
  return "<w:abstractNum w:abstractNumId=\"" + std::to_string(id) + "\">" + levels + "</w:abstractNum>";
}

std::string num(int id, int abstract_id, const std::string& overrides = "") {
  return "<w:num w:numId=\"" + std::to_string(id) + "\"><w:abstractNumId w:val=\"" + std::to_string(abstract_id) +
         "\"/>" + overrides + "</w:num>";
}

// w:numPr XML: the numId and ilvl values, each left out when "".
std::string num_pr(const std::string& num_id, const std::string& ilvl = "") {
  return "<w:numPr>" + (ilvl.empty() ? "" : "<w:ilvl w:val=\"" + ilvl + "\"/>") +
         (num_id.empty() ? "" : "<w:numId w:val=\"" + num_id + "\"/>") + "</w:numPr>";
}

std::string numbered(int num_id, int ilvl = 0, const std::string& style = "") {
  return qmtest::w_para("项目", style, num_pr(std::to_string(num_id), std::to_string(ilvl)));
}

std::string repeat(const std::string& para, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += para;
  return out;
}

TEST(NumberingLabels, CountersInEachFormat) {
  struct Case {
    const char* fmt;
    const char* text;
    int start;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"decimal", "%1.", 1, {"1.", "2.", "3."}},
      {"", "%1)", 9, {"9)", "10)"}},  // no w:numFmt: decimal
      {"decimalZero", "%1", 9, {"09", "10"}},
      {"chineseCounting", "（%1）", 9, {"（九）", "（十）", "（十一）"}},
      {"chineseCounting", "%1", 19, {"十九", "二十", "二十一"}},
      {"chineseCountingThousand", "%1", 99, {"九十九", "?"}},
      {"upperLetter", "%1.", 25, {"Y.", "Z.", "AA.", "BB."}},
      {"lowerLetter", "%1)", 52, {"zz)", "aaa)"}},
      {"upperRoman", "%1", 3, {"III", "IV", "V"}},
      {"lowerRoman", "%1", 8, {"viii", "ix", "x"}},
      {"upperRoman", "%1", 3999, {"MMMCMXCIX", "?"}},
      {"ideographDigital", "%1、", 9, {"九、", "一〇、"}},
      {"chineseLegalSimplified", "%1", 9, {"玖", "?"}},
      {"ideographTraditional", "%1", 10, {"癸", "?"}},
      {"bullet", "\xEF\x82\xB7", 1, {"?", "?"}},
      {"bullet", "-", 1, {"?"}},  // a bullet even where the text shows no counter
      {"ordinalText", "%1", 1, {"?"}},
      {"decimal", "第%1节", 0, {"第0节", "第1节"}},
      {"upperLetter", "%1", 0, {"?", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fmt) + " from " + std::to_string(c.start));
    const Doc doc(abstract_num(0, lvl(0, c.fmt, c.text, c.start)) + num(1, 0),
                  repeat(numbered(1), static_cast<int>(c.labels.size())));
    EXPECT_EQ(doc.read(), c.labels);
    EXPECT_EQ(doc.read(Source::kStyleChain), c.labels);
  }
}

TEST(NumberingLabels, FieldsOfTheLevelAreFilledWhenTheLabelIsNot) {
  const Doc doc(abstract_num(0, lvl(0, "bullet", "\xEF\x82\xB7", 1, "<w:suff w:val=\"space\"/>") +
                                    "<w:lvl w:ilvl=\"1\"/>" + lvl(2, "decimal", "%1.%3", 1, "<w:isLgl/>")) +
                    num(7, 0),
                numbered(7, 0) + numbered(7, 1) + numbered(7, 2));
  // Each label's list, level, format, level text, suffix and text ("-": none).
  const NumberingLabels labels(doc.numbering.root(), doc.paras);
  std::vector<std::string> fields;
  for (const xml::Element* p : doc.paras) {
    const NumberLabel* l = labels.of(p);
    ASSERT_NE(l, nullptr);
    fields.push_back(l->num_id + " " + std::to_string(l->ilvl) + " " + l->fmt + " [" + l->level_text + "] " + l->suff +
                     " " + l->text.value_or("-"));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "7 0 bullet [\xEF\x82\xB7] space -",
                        "7 1 decimal [] tab -",  // a level with nothing in it
                        "7 2 decimal [%1.%3] tab -",
                    }));
}

TEST(NumberingLabels, SuffixAsWritten) {
  for (const char* suff : {"tab", "space", "nothing"}) {
    const Doc doc(abstract_num(0, lvl(0, "decimal", "%1.", 1, std::string("<w:suff w:val=\"") + suff + "\"/>")) +
                      num(1, 0),
                  numbered(1));
    const NumberingLabels labels(doc.numbering.root(), doc.paras);
    ASSERT_NE(labels.of(doc.paras[0]), nullptr);
    EXPECT_EQ(labels.of(doc.paras[0])->suff, suff);
    EXPECT_EQ(labels.of(doc.paras[0])->text, "1.");
  }
  const Doc odd(abstract_num(0, lvl(0, "decimal", "%1.", 1, "<w:suff w:val=\"dash\"/>")) + num(1, 0), numbered(1));
  EXPECT_EQ(odd.read(), std::vector<std::string>{"?"});
}

TEST(NumberingLabels, LevelsRestartAfterTheLevelAbove) {
  const std::string levels = abstract_num(
      0, lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%2") + lvl(2, "lowerLetter", "%1.%2.%3"));
  const Doc doc(levels + num(1, 0), numbered(1, 0) + numbered(1, 1) + numbered(1, 1) + numbered(1, 2) +
                                        numbered(1, 2) + numbered(1, 1) + numbered(1, 0) + numbered(1, 2) +
                                        numbered(1, 1) + numbered(1, 0));
  EXPECT_EQ(doc.read(), (std::vector<std::string>{"1.", "1.1", "1.2", "1.2.a", "1.2.b", "1.3", "2.", "2.1.a",
                                                  "2.2", "3."}));

  // A level used before the levels above it counts them at their start.
  const Doc early(abstract_num(0, lvl(0, "decimal", "%1.", 3) + lvl(1, "decimal", "%1.%2")) + num(1, 0),
                  numbered(1, 1) + numbered(1, 1) + numbered(1, 0) + numbered(1, 1));
  EXPECT_EQ(early.read(), (std::vector<std::string>{"3.1", "3.2", "4.", "4.1"}));
}

TEST(NumberingLabels, ListsAndInstances) {
  const std::string restart5 = "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>";
  // Two instances of one list share its count; a start override takes effect
  // at the instance's first use. Another list counts on its own.
  const Doc doc(abstract_num(0, lvl(0, "upperLetter", "%1.")) + abstract_num(1, lvl(0, "decimal", "%1)")) +
                    num(1, 0) + num(2, 0, restart5) + num(3, 1) + num(4, 0),
                numbered(1) + numbered(1) + numbered(3) + numbered(2) + numbered(2) + numbered(1) + numbered(4) +
                    numbered(3));
  EXPECT_EQ(doc.read(), (std::vector<std::string>{"A.", "B.", "1)", "E.", "F.", "G.", "H.", "2)"}));

  // A replaced level or a list tied to a numbering style: counted, no label.
  const Doc replaced(abstract_num(0, lvl(0, "decimal", "%1.")) +
                         abstract_num(1, lvl(0, "decimal", "%1.") + "<w:numStyleLink w:val=\"ListStyle\"/>") +
                         num(1, 0, "<w:lvlOverride w:ilvl=\"0\">" + lvl(0, "decimal", "(%1)") + "</w:lvlOverride>") +
                         num(2, 1) + num(3, 0),
                     numbered(1) + numbered(2) + numbered(3));
  EXPECT_EQ(replaced.read(), (std::vector<std::string>{"?", "?", "2."}));
}

TEST(NumberingLabels, ParagraphsTheCountNeverReaches) {
  const std::string numbering = abstract_num(0, lvl(0, "decimal", "%1.")) + num(1, 0) + num(2, 5);
  struct Case {
    const char* what;
    std::string ppr;
  };
  const std::vector<Case> cases = {
      {"no numPr", ""},
      {"numId 0", num_pr("0", "0")},
      {"no numId", num_pr("", "0")},
      {"an unknown list", num_pr("9", "0")},
      {"a list whose definition is missing", num_pr("2", "0")},
      {"a level the list lacks", num_pr("1", "3")},
      {"an unreadable level", num_pr("1", "x")},
      {"a level past 8", num_pr("1", "9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The paragraph between two items of the list neither gets a label nor
    // advances the count.
    const Doc doc(numbering, numbered(1) + qmtest::w_para("正文", "", c.ppr) + numbered(1));
    EXPECT_EQ(doc.read(), (std::vector<std::string>{"1.", "-", "2."}));
    EXPECT_EQ(doc.read(Source::kStyleChain), (std::vector<std::string>{"1.", "-", "2."}));
  }

  // Without a numbering part nothing is numbered.
  const Doc doc(numbering, numbered(1));
  const NumberingLabels none(nullptr, doc.paras, &doc.map, Source::kStyleChain);
  EXPECT_EQ(none.of(doc.paras[0]), nullptr);
}

TEST(NumberingLabels, AlternateContentCountedPerReader) {
  // Word shows the two choice paragraphs; a reader that cannot shows the
  // fallback copy in their place. Each copy gets its own reader's count.
  auto box = [](const std::string& paras) { return "<w:txbxContent>" + paras + "</w:txbxContent>"; };
  const std::string body = numbered(1) + "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">" +
                           box(numbered(1) + numbered(1)) + "</mc:Choice><mc:Fallback><w:pict>" +
                           box(numbered(1) + numbered(1)) + "</w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>" +
                           numbered(1);
  const Doc doc(abstract_num(0, lvl(0, "decimal", "%1.")) + num(1, 0), body);
  // First, choice, choice, the holder, fallback, fallback, last.
  EXPECT_EQ(doc.read(), (std::vector<std::string>{"1.", "-", "2.", "3.", "2.", "3.", "4."}));
}

// Heading numbering tied to Heading 1 to 3 the way Word writes it: the
// styles hold w:numPr, the list's levels name the styles.
const std::string kHeadingNumbering =
    abstract_num(0, lvl(0, "decimal", "第%1章", 1, "<w:pStyle w:val=\"Heading1\"/>") +
                        lvl(1, "decimal", "%1.%2", 1, "<w:pStyle w:val=\"Heading2\"/>") +
                        lvl(2, "decimal", "%1.%2.%3", 1, "<w:pStyle w:val=\"Heading3\"/>")) +
    abstract_num(1, lvl(0, "chineseCounting", "%1、")) + num(1, 0) + num(2, 1);

std::string style(const std::string& id, const std::string& ppr, const std::string& based_on = "",
                  const std::string& more = "") {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"" + more + "><w:name w:val=\"" + id + "\"/>" +
         (based_on.empty() ? "" : "<w:basedOn w:val=\"" + based_on + "\"/>") + "<w:pPr>" + ppr + "</w:pPr></w:style>";
}

const std::string kHeadingStyles =
    style("Normal", "", "", " w:default=\"1\"") + style("Heading1", num_pr("1"), "Normal") +
    style("Heading2", num_pr("1"), "Heading1") + style("Heading3", num_pr("1", "2"), "Normal") +
    style("ThesisH1", "<w:jc w:val=\"center\"/>", "Heading1") + style("ChapterTitle", "", "ThesisH1") +
    style("PlainTitle", num_pr("0"), "Heading1") + style("ListBody", num_pr("2"), "Normal") +
    style("ListBodyDeep", "", "ListBody");

TEST(NumberingLabels, StyleNumPrIsRead) {
  const Doc doc("", "", kHeadingStyles);
  const zudovudud::StyleRecord* h2 = doc.map.get(std::string("Heading2"));
  const zudovudud::StyleRecord* h3 = doc.map.get(std::string("Heading3"));
  const zudovudud::StyleRecord* normal = doc.map.get(std::string("Normal"));
  ASSERT_TRUE(h2 && h3 && normal);
  EXPECT_EQ(h2->numId, "1");
  EXPECT_EQ(h2->ilvl, std::nullopt);
  EXPECT_EQ(h3->numId, "1");
  EXPECT_EQ(h3->ilvl, "2");
  EXPECT_EQ(normal->numId, std::nullopt);
  EXPECT_EQ(normal->ilvl, std::nullopt);
}

TEST(NumberingLabels, OwnNumberingOrThroughTheStyleChain) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> paras = {
      // paragraph, then what kOwn and kStyleChain read
      {qmtest::w_para("绪论", "Heading1"), {"-", "第1章"}},
      {qmtest::w_para("背景", "Heading2"), {"-", "1.1"}},
      {qmtest::w_para("现状", "Heading2"), {"-", "1.2"}},
      {qmtest::w_para("国内", "Heading3"), {"-", "1.2.1"}},
      {qmtest::w_para("正文。"), {"-", "-"}},
      // Own numbering switched off although the style has some.
      {qmtest::w_para("不编号", "Heading1", num_pr("0")), {"-", "-"}},
      // Two basedOn steps up to Heading1; no level anywhere and no list
      // level names ChapterTitle: level 0.
      {qmtest::w_para("方法", "ChapterTitle"), {"-", "第2章"}},
      {qmtest::w_para("模型", "Heading2"), {"-", "2.1"}},
      // Own level, the list from the style.
      {qmtest::w_para("求解", "Heading1", num_pr("", "1")), {"-", "2.2"}},
      // A base's numbering switched off by a derived style.
      {qmtest::w_para("附注", "PlainTitle"), {"-", "-"}},
      // Own numbering on a level linked to a style: only the style chain
      // knows the count is whole.
      {qmtest::w_para("实验", "", num_pr("1", "0")), {"?", "第3章"}},
      {qmtest::w_para("数据", "Heading2"), {"-", "3.1"}},
      {qmtest::w_para("列表项", "ListBodyDeep"), {"-", "一、"}},
      {qmtest::w_para("列表项", "ListBody"), {"-", "二、"}},
      // An unknown style gives nothing.
      {qmtest::w_para("其他", "NoSuchStyle"), {"-", "-"}},
  };
  std::string body;
  for (const auto& p : paras) body += p.first;
  const Doc doc(kHeadingNumbering, body, kHeadingStyles);
  std::vector<std::string> own, chain;
  for (const auto& p : paras) {
    own.push_back(p.second[0]);
    chain.push_back(p.second[1]);
  }
  EXPECT_EQ(doc.read(Source::kOwn), own);
  EXPECT_EQ(doc.read(Source::kStyleChain), chain);

  // The level and list of a style-numbered heading.
  const NumberingLabels labels(doc.numbering.root(), doc.paras, &doc.map, Source::kStyleChain);
  const NumberLabel* h2 = labels.of(doc.paras[1]);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(h2->num_id, "1");
  EXPECT_EQ(h2->ilvl, 1);
  EXPECT_EQ(h2->level_text, "%1.%2");

  // Without a style map only own numbering is read.
  const NumberingLabels own_only(doc.numbering.root(), doc.paras, nullptr, Source::kStyleChain);
  EXPECT_EQ(own_only.of(doc.paras[0]), nullptr);
  ASSERT_NE(own_only.of(doc.paras[10]), nullptr);
  EXPECT_EQ(own_only.of(doc.paras[10])->text, "第1章");
}

TEST(NumberingLabels, DefaultParagraphStyleAndCycles) {
  // A paragraph that names no style takes the default paragraph style's.
  const std::string styles = style("a", num_pr("2"), "", " w:default=\"1\"") +
                             style("LoopA", "", "LoopB") + style("LoopB", num_pr("1", "1"), "LoopA");
  const Doc doc(kHeadingNumbering,
                qmtest::w_para("一项") + qmtest::w_para("二项") + qmtest::w_para("环", "LoopA") +
                    qmtest::w_para("环", "LoopB"),
                styles);
  EXPECT_EQ(doc.read(Source::kStyleChain), (std::vector<std::string>{"一、", "二、", "1.1", "1.2"}));
  EXPECT_EQ(doc.read(Source::kOwn), (std::vector<std::string>{"-", "-", "-", "-"}));
}

}  // namespace

namespace {

// A real thesis whose chapter headings Word numbers through the heading
// styles (第%1章 in chineseCountingThousand on the level linked to heading 1).
TEST(NumberingLabels, CorpusChapterHeadingsNumberedThroughTheirStyle) {
  QM_REQUIRE_CORPUS();
  const std::filesystem::path path = qmtest::corpus_path("theses/fudan-undergrad-2023.docx");
  const zudovudud::Loaded doc = zudovudud::load(path, xml::Document::Use::kReadOnly);
  const zudovudud::StyleMap styles = zudovudud::load_styles(path);
  const std::optional<xml::Document> numbering =
      zudovudud::_read_zip_xml(*doc.archive, "word/numbering.xml", xml::Document::Use::kReadOnly);
  ASSERT_TRUE(numbering.has_value());
  std::vector<const xml::Element*> paras;
  for (const xml::Element* p : xml::iter(doc.root(), kWR + "p")) paras.push_back(p);
  const NumberingLabels chain(numbering->root(), paras, &styles, Source::kStyleChain);
  const NumberingLabels own(numbering->root(), paras, &styles, Source::kOwn);
  // Every heading 1 (style id "1") in order, as each reading labels it: the
  // chapters hold no numbering of their own, 摘要, ABSTRACT, 参考文献 and 致谢
  // switch theirs off with numId 0.
  std::vector<std::string> chapters, own_chapters;
  std::size_t own_labels = 0;
  for (const xml::Element* p : paras) {
    const xml::Element* ppr = xml::first_child(p, kWR + "pPr");
    const xml::Element* ps = ppr ? xml::first_child(ppr, kWR + "pStyle") : nullptr;
    if (ps && xml::attr(ps, kWR + "val") == "1") {
      const NumberLabel* l = chain.of(p);
      chapters.push_back(!l ? "-" : l->text.value_or("?"));
      own_chapters.push_back(own.of(p) ? "numbered" : "-");
    }
    // The reference list and the body's lists are numbered paragraph by
    // paragraph: both readings give them the same label.
    if (const NumberLabel* o = own.of(p); o && o->text) {
      ++own_labels;
      ASSERT_NE(chain.of(p), nullptr);
      EXPECT_EQ(chain.of(p)->text, o->text);
    }
  }
  EXPECT_EQ(chapters,
            (std::vector<std::string>{"-", "-", "第一章", "第二章", "第三章", "第四章", "第五章", "-", "-"}));
  EXPECT_EQ(own_chapters, std::vector<std::string>(9, "-"));
  EXPECT_GT(own_labels, 20u);
}

}  // namespace
