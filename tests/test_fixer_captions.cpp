// Caption recognition: the caption number forms, what follows a table or a
// figure caption, the scans of the body flow, the caption map built from
// tables and image paragraphs (later entries winning), nearness to objects,
// and a tree left as it was.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "headings_fix/headings_fix.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

using namespace headings_fix;
using Mapped = std::vector<std::pair<std::string, std::string>>;

const std::string kWpNs = R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";

std::string p(const std::string& text) {
  return text.empty() ? "<w:p/>" : "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
const std::string kImage = "<w:p><w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>";
const std::string kTable = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>单元格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
const std::string kOther = "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/>";

xml::Document doc_of(const std::string& body) { return xml::Document::parse(qmtest::w_document(body, kWpNs)); }

// The caption map as (stripped text of the paragraph, kind) in map order;
// each key is the one its kind goes with.
Mapped mapped(const xml::Element* root) {
  Mapped out;
  for (const auto& [para, target] : _caption_targets(root)) {
    const std::string kind(target.kind);
    const std::string want_key = kind == "table_caption" ? "table" : kind == "figure_caption" ? "figure" : kind;
    EXPECT_EQ(target.key, want_key);
    out.emplace_back(pyc::strip(_text_of(para)), kind);
  }
  return out;
}

// --- caption texts ------------------------------------------------------------------

TEST(FixerCaptions, CaptionNumberForms) {
  struct Case {
    std::optional<std::string> text;
    bool table, figure;
  } cases[] = {
      {"表3-1 实验结果", true, false}, {"表 3-1", true, false},       {"续表3-1", true, false},
      {"续 表 3", true, false},        {"Table 3-1 Results", true, false}, {"TABLE 2", true, false},
      {"Tab. 3-1", true, false},       {"Tab3", true, false},         {"（表3）", true, false},
      {"(表3)", true, false},          {"表３ 全角数字", true, false}, {"  表1\n", true, false},
      {"如下 表2 所示", true, false},  {"Table3-1", false, false},    {"Tables 3", false, false},
      {"表一", false, false},          {"见表3", false, false},       {"图1 结构", false, true},
      {"Figure 1", false, true},       {"Fig. 2", false, true},       {"Fig2", false, true},
      {"（图1）", false, true},        {"Figure1", false, false},     {"如图1", false, false},
      {"图一", false, false},          {"续图1", false, false},       {"", false, false},
      {"\u3000", false, false},        {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_is_table_caption_text(c.text), c.table) << c.text.value_or("None");
    EXPECT_EQ(_is_figure_caption_text(c.text), c.figure) << c.text.value_or("None");
  }
}

TEST(FixerCaptions, WhatFollowsATableOrAFigureCaption) {
  struct Case {
    std::optional<std::string> text;
    bool is_table;
    std::optional<std::string> kind;
  } cases[] = {
      {"Table 1 Results", true, "table_caption"},
      {"Tab. 1 Results", true, "table_caption"},
      {"  table 2", true, "table_caption"},
      {"Tab3 结果", true, std::nullopt},  // no word boundary after Tab
      {"续表3-1", true, "table_caption"},
      {"续 表 3", true, "table_caption"},
      {"资料来源：国家统计局", true, "table_note"},
      {"本表注：单位为万元", true, "table_note"},  // a keyword anywhere
      {"Note: values", true, "table_note"},
      {"SOURCE: NBS", true, std::nullopt},
      {"本文接着讨论结果。", true, std::nullopt},
      {"Figure 2 x", true, std::nullopt},
      {"Figure 2 Overview", false, "figure_caption"},
      {"Fig. 2", false, "figure_caption"},
      {"Table 1", false, std::nullopt},
      {"续表3-1", false, std::nullopt},
      {"注：箭头表示数据流", false, "figure_note"},
      {"", true, std::nullopt},
      {"\u3000", false, std::nullopt},
      {std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<CaptionTarget> got = _classify_after_caption(c.text, c.is_table);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.text.value_or("None");
    if (got) EXPECT_EQ(got->kind, *c.kind) << c.text.value_or("None");
  }
}

// --- scans --------------------------------------------------------------------------

TEST(FixerCaptions, ScansPassOverEverythingWithoutText) {
  const xml::Document doc = doc_of(p("") + kTable + p("甲") + kOther + p("\u3000 ") + kImage + kTable + p("乙"));
  const BodyFlow flow = _body_flow(doc.root());
  ASSERT_EQ(flow.size(), 8u);
  struct Case {
    bool forward;
    std::size_t start;
    std::optional<std::string> text;
    std::optional<std::size_t> index;
  } cases[] = {
      {true, 0, "甲", 2}, {true, 1, "甲", 2}, {true, 2, "乙", 7}, {true, 3, "乙", 7},
      {true, 7, std::nullopt, std::nullopt},  {true, 99, std::nullopt, std::nullopt},
      {false, 7, "甲", 2}, {false, 3, "甲", 2}, {false, 2, std::nullopt, std::nullopt},
      {false, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const FlowHit hit = c.forward ? _next_nonempty_p(flow, c.start) : _prev_nonempty_p(flow, c.start);
    const std::string where = std::string(c.forward ? "next" : "prev") + " from " + std::to_string(c.start);
    EXPECT_EQ(hit.text, c.text) << where;
    EXPECT_EQ(hit.index, c.index) << where;
    EXPECT_EQ(hit.p, c.index ? flow[*c.index].el : nullptr) << where;
  }
}

// --- the caption map ------------------------------------------------------------------

TEST(FixerCaptions, CaptionMapCases) {
  struct Case {
    const char* name;
    std::string body;
    Mapped want;
  } cases[] = {
      {"table at the start", kTable + p("本文的结果如下。"), {}},
      {"only empty and other items before", p("") + kOther + p("") + kTable, {}},
      {"prose before is no caption", p("本文的结果如下所示") + kTable, {}},
      {"caption above, note below", p("表1 实验结果") + kTable + p("资料来源：调查"),
       {{"表1 实验结果", "table_caption"}, {"资料来源：调查", "table_note"}}},
      {"a caption below its table is none", kTable + p("表1 实验结果"), {}},
      {"below one table, above the next", kTable + p("表1 实验结果") + kTable + p("Table 2 Results"),
       {{"表1 实验结果", "table_caption"}, {"Table 2 Results", "table_caption"}}},
      {"adjacent tables share both neighbours", p("表2 结果") + kTable + p("") + kTable + p("注：单位为元"),
       {{"表2 结果", "table_caption"}, {"注：单位为元", "table_note"}}},
      {"a note between tables becomes the second's caption",
       kTable + p("资料来源：统计 表3 分组") + kTable,
       {{"资料来源：统计 表3 分组", "table_caption"}}},
      {"a note between tables stays one", kTable + p("注：见表3") + kTable, {{"注：见表3", "table_note"}}},
      {"figure caption after blanks, then an English one",
       kImage + p("") + p("") + p("图1 系统结构") + p("Figure 1 Structure") + p("注：略"),
       {{"图1 系统结构", "figure_caption"}, {"Figure 1 Structure", "figure_caption"}}},
      {"figure note", kImage + p("图2 流程") + p("资料来源：作者"),
       {{"图2 流程", "figure_caption"}, {"资料来源：作者", "figure_note"}}},
      {"after an unrecognised caption nothing", kImage + p("本图显示了结构") + p("注：略"), {}},
      {"a caption above its figure is none", p("图1 系统结构") + kImage + p("正文继续。"), {}},
      {"image, table, 图1", kImage + kTable + p("图1 系统结构"), {{"图1 系统结构", "figure_caption"}}},
      {"image, table, 图1 with a note keyword", kImage + kTable + p("图1 结构 注：略"),
       {{"图1 结构 注：略", "table_note"}}},
      {"an image paragraph's own text is not its caption",
       "<w:p><w:r><w:t>图1 左</w:t></w:r><w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>" + p("正文。"), {}},
  };
  for (const Case& c : cases) {
    const xml::Document doc = doc_of(c.body);
    EXPECT_EQ(mapped(doc.root()), c.want) << c.name;
  }
}

// The map's own order is that of first entry; a replaced entry keeps its place.
TEST(FixerCaptions, CaptionMapKeepsFirstPlaceAndTheTreeUnchanged) {
  xml::Document doc = doc_of(p("表1 甲") + kTable + p("Table 2 乙") + kTable + p("注：丙"));
  const std::string before = zudovudud::to_doc_xml(doc.root());
  const CaptionMap map = _caption_targets(doc.root());
  EXPECT_EQ(zudovudud::to_doc_xml(doc.root()), before);
  ASSERT_EQ(map.size(), 3u);
  const BodyFlow flow = _body_flow(doc.root());
  std::vector<const xml::Element*> keys;
  for (const auto& [para, target] : map) keys.push_back(para);
  EXPECT_EQ(keys, (std::vector<const xml::Element*>{flow[0].el, flow[2].el, flow[4].el}));
  EXPECT_EQ(*map.get(flow[2].el), (CaptionTarget{"table", "table_caption"}));
  EXPECT_TRUE(_caption_targets(nullptr).empty());
}

// The map's scans share what they learnt about the flow; on random flows the
// map equals the one that fresh scans give, entry for entry and in order.
TEST(FixerCaptions, SharedScansAgreeWithFreshOnes) {
  const std::vector<std::string> items = {p(""), p("\u3000"), p("正文。"), p("表1 甲"), p("Table 2 乙"),
                                          p("图3 丙"), p("Fig. 4 丁"), p("注：戊"), kImage, kTable, kOther};
  std::mt19937 rng(16);
  for (int round = 0; round < 300; ++round) {
    std::string body;
    const int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) body += items[rng() % items.size()];
    const xml::Document doc = doc_of(body);
    const BodyFlow flow = _body_flow(doc.root());
    CaptionMap want;
    for (std::size_t j = 0; j < flow.size(); ++j) {
      if (flow[j].kind == FlowKind::tbl) {
        const FlowHit b = _prev_nonempty_p(flow, j);
        if (b.p && _is_table_caption_text(b.text)) want.set(b.p, {"table", "table_caption"});
        const FlowHit a = _next_nonempty_p(flow, j);
        if (a.p)
          if (auto role = _classify_after_caption(a.text, true)) want.set(a.p, *role);
      } else if (flow[j].kind == FlowKind::p && _has_image(flow[j].el)) {
        const FlowHit c = _next_nonempty_p(flow, j);
        if (!c.p || !_is_figure_caption_text(c.text)) continue;
        want.set(c.p, {"figure", "figure_caption"});
        const FlowHit a = _next_nonempty_p(flow, *c.index);
        if (a.p)
          if (auto role = _classify_after_caption(a.text, false)) want.set(a.p, *role);
      }
    }
    const CaptionMap got = _caption_targets(doc.root());
    ASSERT_EQ(got.size(), want.size()) << body;
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
      EXPECT_EQ(g->first, w->first) << body;
      EXPECT_EQ(g->second, w->second) << body;
    }
  }
}

// --- nearness ------------------------------------------------------------------------------

TEST(FixerCaptions, NearAnObject) {
  struct Case {
    std::vector<std::size_t> positions;
    bool want;
  } cases[] = {
      {{1}, true}, {{5}, true}, {{3}, true}, {{0}, false}, {{6}, false}, {{0, 6}, false}, {{0, 6, 4}, true}, {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(_near_object(3, c.positions), c.want) << ::testing::PrintToString(c.positions);
  EXPECT_TRUE(_near_object(0, {2}));
  EXPECT_FALSE(_near_object(0, {3}));
}

}  // namespace
