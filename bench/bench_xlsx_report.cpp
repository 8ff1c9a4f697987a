// Writing the .xlsx change report of 10,000 rows by 6 columns (worksheet built,
// every part deflated, the package written and renamed), against zlib
// deflating the same worksheet text in the same run.
//
// At the end the run prints write / deflate. Target: at most 2x.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "pyc/fs.hpp"
#include "report_docx/report_data.hpp"
#include "xlsx_report/internal.hpp"
#include "xlsx_report/xlsx_report.hpp"

namespace fs = std::filesystem;

namespace {

report_docx::ReportData big_report() {
  report_docx::ReportData d;
  d.title = "论文格式修改明细 — 批量汇总";
  d.summary = {"共处理 40 篇论文，修改 10000 处。", "其中 2000 处置信度低，建议人工复核。"};
  d.columns = {{"序号", 600}, {"文件", 2400}, {"位置", 1800}, {"原内容", 3000}, {"修改后", 3000}, {"置信度", 1200}};
  const char* before[] = {"1.2 研究背景与意义（宋体 小四，未设置首行缩进）", "图 3-2 系统架构 & 数据流 <草稿>",
                          "参考文献 [12] Zhang S. \"Deep Learning\", 2019.", "正文段落行距 1.25 倍，段前 0 磅"};
  const char* after[] = {"1.2 研究背景与意义（黑体 四号，段前 6 磅）", "图 3-2 系统架构与数据流",
                         "[12] ZHANG S. Deep learning[J]. 2019.", "正文段落行距固定值 20 磅"};
  const char* conf[] = {"高", "中", "高", "高", "低（建议复核）"};
  d.rows.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    d.rows.push_back({std::to_string(i + 1), "thesis-" + std::to_string(i % 40) + ".docx",
                      "第" + std::to_string(1 + i % 7) + "章 第 " + std::to_string(i % 300) + " 段", before[i % 4],
                      after[(i / 3) % 4], conf[i % 5]});
  }
  return d;
}

struct Fixture {
  ScratchDir dir{"qm-bench-xlsx-"};
  fs::path out;
  report_docx::ReportData data = big_report();
  std::string sheet = xlsx_report::_sheet_xml(data);

  Fixture() {
    out = dir.path / "report.xlsx";
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_WriteChangeReportXlsx(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) xlsx_report::write_change_report_xlsx(f.out, f.data);
  state.counters["sheet_MB"] = static_cast<double>(f.sheet.size()) / 1e6;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(f.out)) / 1e6;
}

// The worksheet text alone: the writer's share beyond deflating and writing.
void BM_BuildSheetXml(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(xlsx_report::_sheet_xml(f.data));
}

// Raw deflate at the level and window the package writer uses.
void BM_DeflateSheetXml(benchmark::State& state) {
  Fixture& f = fixture();
  std::string out;
  for (auto _ : state) {
    z_stream s{};
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      state.SkipWithError("deflateInit2 failed");
      break;
    }
    out.resize(deflateBound(&s, f.sheet.size()));
    s.next_in = reinterpret_cast<Bytef*>(f.sheet.data());
    s.avail_in = static_cast<uInt>(f.sheet.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END) state.SkipWithError("deflate did not finish");
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_WriteChangeReportXlsx)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DeflateSheetXml)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BuildSheetXml)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  fixture();
  return run_with_ratios(argc, argv, {{"BM_WriteChangeReportXlsx", "BM_DeflateSheetXml",
                                       "write_change_report_xlsx / deflate sheet XML", 2}});
}
