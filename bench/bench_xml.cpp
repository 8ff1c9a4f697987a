// Reading and parsing a large main document part (20 MB), against `xmllint
// --noout` on the same file in the same run, and serialising the parsed
// tree; a main part of one start tag of 200,000 attributes (3 MB, which
// libxml2 alone takes over a minute to build) refused from a package; and
// the costliest attributes that a part may carry, parsed.
//
// At the end the run prints each benchmark's real time per part divided by
// xmllint's on the 20 MB part, whose time includes starting the process and
// freeing the tree (so the parse benchmark frees its tree inside the timed
// loop too). Targets: reading and parsing at most 2x; refusing the tag at
// most 0.1x (no slower than parsing its 3 MB as Word text); the costliest
// attributes at most 1x (their 0.3 MB no slower than 20 MB of Word text,
// well under a second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "pyc/errors.hpp"
#include "pyc/fs.hpp"
#include "pyc/proc.hpp"
#include "xml/xml.hpp"

namespace {

// A Word-like main document part of about `target` bytes: paragraphs with
// run properties and Chinese text, tables, a drawing now and then.
std::string word_like_part(std::size_t target) {
  std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                  "\r\n"
                  R"(<w:document xmlns:wpc="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas" )"
                  R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
                  R"(xmlns:o="urn:schemas-microsoft-com:office:office" )"
                  R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
                  R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
                  R"(xmlns:v="urn:schemas-microsoft-com:vml" )"
                  R"(xmlns:wp14="http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing" )"
                  R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
                  R"(xmlns:w10="urn:schemas-microsoft-com:office:word" xmlns:w=")" +
                  kW +
                  R"(" xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
                  R"(xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml" )"
                  R"(xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup" )"
                  R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
                  R"(mc:Ignorable="w14 w15 wp14"><w:body>)";
  s.reserve(target + 4096);
  for (unsigned i = 0; s.size() < target; ++i) {
    std::string id = std::to_string(10000000 + i);
    s += R"(<w:p w14:paraId=")" + id + R"(" w14:textId="77777777" w:rsidR="00740F2A" w:rsidRDefault="00740F2A">)"
         R"(<w:pPr><w:pStyle w:val="a3"/><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" w:firstLine="480"/>)"
         R"(<w:jc w:val="both"/></w:pPr>)";
    for (int r = 0; r < 4; ++r) {
      s += R"(<w:r><w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman" w:hint="eastAsia"/>)"
           R"(<w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr><w:t xml:space="preserve">本文研究了文档格式的检查与修复方法 &amp; results )" +
           id + R"(. </w:t></w:r>)";
    }
    s += "</w:p>";
    if (i % 50 == 49) {
      s += R"(<w:tbl><w:tblPr><w:tblStyle w:val="a5"/><w:tblW w:w="0" w:type="auto"/><w:tblBorders>)"
           R"(<w:top w:val="single" w:sz="12" w:space="0" w:color="auto"/><w:bottom w:val="single" w:sz="12" w:space="0" w:color="auto"/>)"
           R"(</w:tblBorders></w:tblPr>)";
      for (int row = 0; row < 4; ++row) {
        s += "<w:tr>";
        for (int c = 0; c < 4; ++c)
          s += R"(<w:tc><w:tcPr><w:tcW w:w="2074" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>单元格</w:t></w:r></w:p></w:tc>)";
        s += "</w:tr>";
      }
      s += "</w:tbl>";
    }
    if (i % 200 == 199) {
      s += R"(<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="4711065" cy="1148715"/>)"
           R"(<wp:docPr id="1" name="图片 1"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)"
           R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
           R"(<pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:blipFill><a:blip r:embed="rId8"/>)"
           R"(</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
    }
  }
  s += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
  return s;
}

struct Fixture {
  ScratchDir dir{"bench_xml_"};
  std::filesystem::path file;
  std::size_t bytes = 0;
  Fixture() {
    file = dir.path / "document.xml";
    std::string part = word_like_part(std::size_t{20} << 20);
    bytes = part.size();
    pyc::write_file_atomic(file, part);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// A main part of `n` empty paragraphs whose start tags carry `each`
// attributes w:a0, w:a1, ... each.
std::string attribute_tags(std::size_t n, std::size_t each) {
  std::string s = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                  "\n<w:document xmlns:w=\"" + kW + "\"><w:body>";
  for (std::size_t t = 0; t < n; ++t) {
    s += "<w:p";
    for (std::size_t i = 0; i < each; ++i) s += " w:a" + std::to_string(i) + "=\"1\"";
    s += "/>";
  }
  return s + "</w:body></w:document>";
}

// Read from a package as the engines read it: in pieces, then, refused,
// whole for the reason.
void BM_RefuseManyAttributes(benchmark::State& state) {
  ScratchDir dir("bench_xml_attrs_");
  const std::filesystem::path docx = dir.path / "many-attributes.docx";
  write_package(docx, {{"word/document.xml", attribute_tags(1, 200'000)}});
  zip::Reader z(docx);
  const zip::EntryRecord& entry = *z.find("word/document.xml");
  for (auto _ : state) {
    try {
      xml::Document doc = zip::parse_xml_member(z, entry, xml::Document::Use::kReadOnly);
      state.SkipWithError("the tag was accepted");
      break;
    } catch (const pyc::Error& e) {
      benchmark::DoNotOptimize(e.kind());
    }
  }
}
BENCHMARK(BM_RefuseManyAttributes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The most attributes on large tags that a part may carry, on tags of the
// most attributes: two of 10,000.
void BM_ParseCostliestAttributes(benchmark::State& state) {
  const std::string part = attribute_tags(2, 10'000);
  for (auto _ : state) {
    xml::Document doc = xml::Document::parse(part, "word/document.xml");
    benchmark::DoNotOptimize(doc.root());
  }
}
BENCHMARK(BM_ParseCostliestAttributes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Read, parse and free, as `xmllint --noout` does.
void BM_ReadAndParse(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::string bytes = pyc::read_file(f.file);
    xml::Document doc = xml::Document::parse(bytes, "word/document.xml");
    benchmark::DoNotOptimize(doc.root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_XmllintNoout(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    pyc::ProcResult r = pyc::run_process({"/usr/bin/xmllint", "--noout", f.file.string()}, std::chrono::seconds(120));
    if (r.status != 0) state.SkipWithError(("xmllint failed: " + r.err).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_XmllintNoout)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Serialize(benchmark::State& state) {
  const Fixture& f = fixture();
  xml::register_prefix(kW, "w");
  xml::Document doc = xml::Document::parse(pyc::read_file(f.file), "word/document.xml");
  std::size_t out = 0;
  for (auto _ : state) {
    std::string text = xml::serialize(doc.root());
    out = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(
      argc, argv,
      {{"BM_ReadAndParse", "BM_XmllintNoout", "BM_ReadAndParse / BM_XmllintNoout", 2.0},
       {"BM_Serialize", "BM_XmllintNoout", "BM_Serialize / BM_XmllintNoout"},
       {"BM_RefuseManyAttributes", "BM_XmllintNoout", "BM_RefuseManyAttributes / BM_XmllintNoout", 0.1},
       {"BM_ParseCostliestAttributes", "BM_XmllintNoout", "BM_ParseCostliestAttributes / BM_XmllintNoout", 1.0}});
}
