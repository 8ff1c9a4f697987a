#include "support/oracle_table.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "pyc/num.hpp"
#include "pyc/proc.hpp"
#include "pyc/text.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"

namespace qmtest {

Strings split_tabs(const std::string& line) {
  Strings fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

Strings split_lines(const std::string& text) {
  Strings out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::filesystem::path oracle_dir() { return std::filesystem::path(QM_TESTS_DIR) / "oracle"; }

Strings read_oracle_lines(const std::string& name) {
  const std::filesystem::path path = oracle_dir() / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    ADD_FAILURE() << "missing table tests/oracle/" << name;
    return {};
  }
  return split_lines(read_bytes(path));
}

std::vector<Strings> read_oracle_table(const std::string& name) {
  const Strings lines = read_oracle_lines(name);
  std::vector<Strings> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) rows.push_back(split_tabs(lines[i]));
  return rows;
}

void expect_generator_reproduces(const std::string& generator, std::initializer_list<const char*> tables) {
  TempDir dir;
  const std::string gen = pyc::repr(std::string_view((oracle_dir() / generator).string()));
  py_run("import sys\nsys.argv = [" + gen + ", " + pyc::repr(std::string_view(dir.path().string())) +
         "]\nexec(compile(open(" + gen + ", encoding='utf-8').read(), " + gen +
         ", 'exec'), {'__name__': '__main__', '__file__': " + gen + "})\n");
  for (const char* name : tables) {
    const std::string made_bytes = read_bytes(dir / name), kept_bytes = read_bytes(oracle_dir() / name);
    const bool same = made_bytes == kept_bytes;
    const Strings made = split_lines(made_bytes), kept = split_lines(kept_bytes);
    std::size_t line = 0;
    while (line < made.size() && line < kept.size() && made[line] == kept[line]) ++line;
    EXPECT_TRUE(same) << "tests/oracle/" << name << " is stale: re-run tests/oracle/" << generator
                      << "\n  first difference at line " << line + 1 << "\n  generated: "
                      << (line < made.size() ? made[line] : "(end)")
                      << "\n  committed: " << (line < kept.size() ? kept[line] : "(end)");
  }
}

std::string json_text(const std::string& cell) { return nlohmann::json::parse(cell).get<std::string>(); }

pyc::json::Json match_cell(const std::optional<pyc::re::Match>& m) {
  if (!m) return nullptr;
  pyc::json::Json groups = pyc::json::Json::array();
  for (int i = 1; i <= m->groups(); ++i) {
    groups.push_back(m->matched(i) ? pyc::json::Json(std::string(m->group(i))) : pyc::json::Json(nullptr));
  }
  return pyc::json::Json::array({m->cp_start(0), m->cp_end(0), groups});
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  auto nibble = [hex](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    ADD_FAILURE() << "not a hex digit in " << hex;
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return out;
}

Strings dir_names(const std::filesystem::path& dir) {
  Strings out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

EtreeView etree_compare(const std::string& a, const std::string& b) {
  static const char* kProgram = R"PY(
import sys, io, xml.etree.ElementTree as ET
data = sys.stdin.buffer.read()
nl = data.index(b'\n'); n = int(data[:nl]); a = data[nl+1:nl+1+n]; b = data[nl+1+n:]
def diff(x, y, path):
    if x.tag != y.tag: return '%s: tag %r != %r' % (path, x.tag, y.tag)
    if x.attrib != y.attrib: return '%s: attrib %r != %r' % (path, x.attrib, y.attrib)
    if (x.text or '') != (y.text or ''): return '%s: text %r != %r' % (path, x.text, y.text)
    if len(x) != len(y): return '%s: %d != %d children' % (path, len(x), len(y))
    for i, (cx, cy) in enumerate(zip(x, y)):
        if (cx.tail or '') != (cy.tail or ''): return '%s/%d: tail %r != %r' % (path, i, cx.tail, cy.tail)
        d = diff(cx, cy, '%s/%d' % (path, i))
        if d: return d
    return ''
def ns(x): return sorted(set(v for _, v in ET.iterparse(io.BytesIO(x), events=('start-ns',))))
d = diff(ET.fromstring(a), ET.fromstring(b), '')
print(d or 'equal'); print(repr(ns(a))); print(repr(ns(b)))
)PY";
  const Strings lines = pyc::split(py_run(kProgram, std::to_string(a.size()) + "\n" + a + b), "\n");
  EtreeView v;
  if (lines.size() >= 3) v = {lines[0], lines[1], lines[2]};
  return v;
}

std::string xmllint_errors(const std::string& bytes) {
  pyc::ProcResult r =
      pyc::run_process({"/usr/bin/xmllint", "--noout", "-"}, std::chrono::seconds(60), {}, nullptr, &bytes);
  if (r.status == 0 && r.err.empty()) return "";
  return "status " + std::to_string(r.status) + ": " + r.err;
}

}  // namespace qmtest
