// Extracting the format profile of a template whose main document part is
// about 2 MB, against parsing the same parts (styles, document, comments) in
// the same run.
//
// At the end the run prints extraction / parse. Target: at most 3x.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "format_profile/format_profile.hpp"
#include "bench_support.hpp"
#include "pyc/fs.hpp"
#include "xml/xml.hpp"
#include "zip/zip.hpp"
#include "zudovudud/zudovudud.hpp"

namespace {

std::string para(const std::string& text, const std::string& style, const std::string& rpr) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r></w:p>";
}

std::string styles_part() {
  std::string s = "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                  "<w:rPr><w:rFonts w:eastAsia=\"宋体\" w:ascii=\"Times New Roman\"/><w:sz w:val=\"24\"/></w:rPr></w:style>";
  for (int i = 1; i <= 9; ++i)
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::to_string(i) + "\"><w:name w:val=\"heading " +
         std::to_string(i) + "\"/><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/><w:sz w:val=\"" +
         std::to_string(36 - 2 * i) + "\"/></w:rPr></w:style>";
  for (int i = 1; i <= 9; ++i)
    s += "<w:style w:type=\"paragraph\" w:styleId=\"TOC" + std::to_string(i) + "\"><w:name w:val=\"toc " +
         std::to_string(i) + "\"/></w:style>";
  return w_part("styles", s);
}

std::string document_part(std::size_t target_bytes) {
  std::string s = "<w:body>";
  s += para("摘  要", "", "<w:rFonts w:eastAsia=\"黑体\"/><w:b/>");
  s += para("本文研究学位论文的格式规范。", "", "");
  for (int i = 1; i <= 30; ++i) s += para("1." + std::to_string(i) + " 研究背景\t" + std::to_string(i), "TOC2", "");
  const std::string body_rpr = "<w:rFonts w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>";
  for (int ch = 1; s.size() < target_bytes; ++ch) {
    s += para("第" + std::to_string(ch) + "章 研究方法", "Heading1", "");
    for (int sec = 1; sec <= 4; ++sec) {
      s += para(std::to_string(ch) + "." + std::to_string(sec) + " 问题的提出", "Heading2", "");
      for (int k = 0; k < 8; ++k)
        s += para("这是正文段落，说明研究的方法、过程与结果，并给出必要的论证和数据。", "", body_rpr);
    }
  }
  s += para("参考文献", "", "<w:b/>");
  for (int i = 1; i <= 40; ++i) {
    std::string entry = "[";
    entry += std::to_string(i);
    entry += "] 作者. 题名[J]. 期刊, 2020.";
    s += para(entry, "", "");
  }
  s += "<w:sectPr><w:pgMar w:top=\"1440\" w:bottom=\"1440\" w:left=\"1701\" w:right=\"1701\"/></w:sectPr>";
  return w_part("document", s + "</w:body>");
}

std::string comments_part() {
  std::string s;
  const char* texts[] = {"一级标题：黑体小三号，加粗，居中", "正文：宋体小四号，首行缩进2字符，固定值20磅",
                         "页边距：上—2.5 cm，下—2.5 cm，左—3.0 cm，右—2.5 cm"};
  int id = 0;
  for (int r = 0; r < 15; ++r)
    for (const char* t : texts)
      s += "<w:comment w:id=\"" + std::to_string(id++) + "\"><w:p><w:r><w:t>" + t + "</w:t></w:r></w:p></w:comment>";
  return w_part("comments", s);
}

struct Fixture {
  ScratchDir dir{"qm-bench-profile-"};
  std::filesystem::path path;
  std::string styles, document, comments;
  Fixture() {
    path = dir.path / "template.docx";
    styles = styles_part();
    document = document_part(2u << 20);
    comments = comments_part();
    write_package(path, {{"word/document.xml", document}, {"word/styles.xml", styles}, {"word/comments.xml", comments}});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParseParts(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) parse_members(f.path, {"word/styles.xml", "word/document.xml", "word/comments.xml"});
}

void BM_Extract(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    format_profile::Json p = format_profile::extract(f.path);
    benchmark::DoNotOptimize(p);
  }
}

}  // namespace

BENCHMARK(BM_ParseParts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  fixture();
  return run_with_ratios(argc, argv, {{"BM_Extract", "BM_ParseParts", "extraction / parse of its parts", 3}});
}
