// Diagnosing a thesis of 10,000 paragraphs and 100,000 runs against a format
// profile, against parsing the same parts (styles, document) in the same run.
//
// At the end the run prints diagnosis / parse. Target: at most 3x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "format_checker/format_checker.hpp"
#include "pyc/fs.hpp"
#include "pyc/json.hpp"
#include "bench_support.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"

namespace {

constexpr int kParagraphs = 10000;
constexpr int kRunsPerParagraph = 10;

std::string run(const std::string& text, const std::string& rpr) {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}

// A paragraph of kRunsPerParagraph runs that share `text` out among them.
std::string para(const std::string& style, const std::string& ppr, const std::string& rpr,
                 const std::string& first, const std::string& rest) {
  std::string p = "<w:p>";
  if (!style.empty() || !ppr.empty())
    p += "<w:pPr>" + (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") + ppr + "</w:pPr>";
  p += run(first, rpr);
  for (int i = 1; i < kRunsPerParagraph; ++i) p += run(rest, rpr);
  return p + "</w:p>";
}

std::string styles_part() {
  std::string s = "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"a\"><w:name w:val=\"Normal\"/>"
                  "<w:rPr><w:rFonts w:eastAsia=\"宋体\" w:ascii=\"Times New Roman\"/><w:sz w:val=\"24\"/></w:rPr></w:style>";
  for (int i = 1; i <= 3; ++i)
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::to_string(i) + "\"><w:name w:val=\"heading " +
         std::to_string(i) + "\"/><w:basedOn w:val=\"a\"/><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"" +
         std::to_string(36 - 4 * i) + "\"/></w:rPr></w:style>";
  for (int i = 1; i <= 3; ++i)
    s += "<w:style w:type=\"paragraph\" w:styleId=\"" + std::to_string(i) + "1\"><w:name w:val=\"toc " +
         std::to_string(i) + "\"/><w:basedOn w:val=\"a\"/></w:style>";
  return w_part("styles", s);
}

std::string document_part() {
  std::string s = "<w:body>";
  int n = 0;
  auto add = [&](const std::string& p) {
    s += p;
    ++n;
  };
  const std::string hei = "<w:rFonts w:eastAsia=\"黑体\"/><w:sz w:val=\"32\"/>";
  const std::string song = "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>";
  const std::string kai = "<w:rFonts w:eastAsia=\"楷体\"/><w:sz w:val=\"21\"/>";
  const std::string indent = "<w:ind w:firstLineChars=\"200\"/><w:spacing w:line=\"400\" w:lineRule=\"exact\"/>";
  add(para("", "<w:jc w:val=\"center\"/>", hei, "XX大学", "硕士学位论文"));
  add(para("", "", hei, "摘要", ""));
  add(para("", indent, song, "本文研究学位论文的格式规范,", "并提出一种检查方法。"));
  add(para("", "", song, "关键词：", "格式；论文"));
  for (int i = 1; i <= 30; ++i) {
    const std::string page = std::to_string(i);
    add(para("21", "", "", page + ".1 研究背景", std::string("\t").append(page)));
  }
  add(para("11", "", "", "参考文献", "……99"));
  const int refs = 40;
  for (int ch = 1; n < kParagraphs - refs - 2; ++ch) {
    add(para("Heading1", "", hei, "第" + std::to_string(ch) + "章 ", "研究方法"));
    for (int sec = 1; sec <= 5 && n < kParagraphs - refs - 2; ++sec) {
      add(para("Heading2", "", "", std::to_string(ch) + "." + std::to_string(sec) + " ", "问题的提出"));
      for (int k = 0; k < 10 && n < kParagraphs - refs - 2; ++k) {
        if (k == 3)
          add(para("", "<w:jc w:val=\"center\"/>", kai, "表" + std::to_string(ch) + "-" + std::to_string(sec),
                   " 数据"));
        else if (k % 4 == 1)
          add(para("", "", song, "这是没有缩进的正文段落,", "说明研究的过程。"));
        else
          add(para("", indent, song, "这是正文段落，", "说明研究的方法与结果。"));
      }
    }
  }
  add(para("", "<w:jc w:val=\"center\"/>", hei, "参考文献", ""));
  for (int i = 1; i <= refs; ++i)
    add(para("", "", "", std::string("[").append(std::to_string(i == 17 ? 18 : i)).append("] 作者. "),
             "题名[J]. 期刊, 2020."));
  add(para("", "", hei, "致谢", ""));
  s += "<w:sectPr><w:pgMar w:top=\"1701\" w:bottom=\"1440\" w:left=\"1701\" w:right=\"1417\"/></w:sectPr>";
  return w_part("document", s + "</w:body>");
}

format_checker::Json profile() {
  return pyc::json::loads_or_throw(R"({
    "source": "模板.docx",
    "headingStyles": {"1": {"styleId": "Heading1", "name": "heading 1"},
                      "2": {"styleId": "Heading2", "name": "heading 2"}},
    "levels": {
      "1": {"zh_font": "黑体", "sz": 30, "align": "center", "before_pt": 24, "after_pt": 18,
            "line_rule": "exact", "line_val": 20},
      "2": {"zh_font": "黑体", "sz": 28, "line_rule": "exact", "line_val": 20},
      "body": {"zh_font": "宋体", "sz": 24, "align": "both", "line_rule": "exact", "line_val": 20,
               "indent_chars": 2}},
    "page": {"top": "1417", "bottom": "1417", "left": "1701", "right": "1417"},
    "spec": {"page": {"top_cm": 2.5, "bottom_cm": 2.5, "left_cm": 3.0, "right_cm": 2.5}, "cats": {}},
    "comment_count": 12})");
}

struct Fixture {
  ScratchDir dir{"qm-bench-checker-"};
  std::filesystem::path path;
  std::string styles, document;
  format_checker::Json prof = profile();
  Fixture() {
    path = dir.path / "thesis.docx";
    styles = styles_part();
    document = document_part();
    write_package(path, {{"word/document.xml", document},
                         {"word/styles.xml", styles},
                         {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8)}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParseParts(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) parse_members(f.path, {"word/styles.xml", "word/document.xml"});
}

void BM_Diagnose(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t issues = 0, paragraphs = 0;
  for (auto _ : state) {
    format_checker::Diagnosis d = format_checker::_diagnose(f.path, f.prof);
    issues = d.all_issues.size();
    paragraphs = static_cast<std::size_t>(d.st.para_count);
    benchmark::DoNotOptimize(d);
  }
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
  state.counters["issues"] = static_cast<double>(issues);
  state.counters["MB"] = static_cast<double>(f.document.size()) / 1e6;
}

}  // namespace

BENCHMARK(BM_ParseParts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Diagnose)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  fixture();
  return run_with_ratios(argc, argv, {{"BM_Diagnose", "BM_ParseParts", "diagnosis / parse of its parts", 3}});
}
