// The asset lookup: base folders and candidate order for given origins,
// lookups in real folder layouts, the trusted lookup, the process's own
// origins, and the program folder of this build tree.
#include "assetpath.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pyc/json.hpp"
#include "support/fixtures.hpp"
#include "support/py_oracle.hpp"

namespace fs = std::filesystem;
using assetpath::Origins;

namespace {

using Paths = std::vector<std::string>;

Paths strings(const std::vector<fs::path>& ps) {
  Paths out;
  for (const fs::path& p : ps) out.push_back(p.string());
  return out;
}

// The working directory for the scope, restored at its end.
class Chdir {
 public:
  explicit Chdir(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~Chdir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

void touch(const fs::path& p, const std::string& content = "x") {
  fs::create_directories(p.parent_path());
  qmtest::write_bytes(p, content);
}

// The origins of a program installed in `dir` and run from `cwd`.
Origins installed(const fs::path& dir, const fs::path& cwd) {
  return {(dir / "vbk_app").string(), (dir / "quillmarr").string(), (dir / "quillmarr").string(), cwd.string()};
}

// --- base folders and candidates for given origins ---------------------------------------------

struct BasesCase {
  Origins o;
  Paths want;
};

TEST(Assetpath, RuntimeBases) {
  const std::vector<BasesCase> cases = {
      {{"", "/opt/q/quillmarr", "/opt/q/quillmarr", "/home/u"}, {"/opt/q", "/home/u"}},
      // Argument zero relative to the working directory, found on PATH, or with "." and "..".
      {{"", "bin/quillmarr", "/opt/q/quillmarr", "/home/u"}, {"/home/u/bin", "/opt/q", "/home/u"}},
      {{"", "quillmarr", "/usr/lib/q/quillmarr", "/home/u"}, {"/home/u", "/usr/lib/q"}},
      {{"", "/opt//q/./x/../quillmarr", "/opt/q/quillmarr", "/opt/q"}, {"/opt/q"}},
      // Missing sources are passed over.
      {{"", "", "/opt/q/quillmarr", "/home/u"}, {"/opt/q", "/home/u"}},
      {{"", "/a/b", "", ""}, {"/a"}},
      {{"", "rel/quillmarr", "/opt/q/quillmarr", ""}, {"/opt/q"}},
      {{"", "rel/quillmarr", "", ""}, {}},
      {{"", "", "", ""}, {}},
      {{"", "/quillmarr", "/quillmarr", "/"}, {"/"}},
  };
  for (const BasesCase& c : cases) {
    SCOPED_TRACE(c.o.argv0 + " | " + c.o.exe + " | " + c.o.cwd);
    EXPECT_EQ(assetpath::_runtime_bases(c.o), c.want);
  }
}

TEST(Assetpath, CandidateOrder) {
  // The usual layout: six paths, the program folder's repeats dropped.
  EXPECT_EQ(strings(assetpath::candidates("icon.png", installed("/opt/q", "/home/u"))),
            (Paths{"/opt/q/vbk_app/assets/icon.png", "/opt/q/assets/icon.png", "/opt/q/icon.png",
                   "/home/u/assets/icon.png", "/home/u/vbk_app/assets/icon.png", "/home/u/icon.png"}));
  // Argument zero, the executable and the working directory in one folder:
  // every path once.
  EXPECT_EQ(strings(assetpath::candidates("icon.png", installed("/opt/q", "/opt/q"))),
            (Paths{"/opt/q/vbk_app/assets/icon.png", "/opt/q/assets/icon.png", "/opt/q/icon.png"}));
  // Three different base folders.
  const Origins three{"/opt/q/vbk_app", "/usr/bin/quillmarr", "/opt/q/quillmarr", "/w"};
  EXPECT_EQ(strings(assetpath::candidates("a.png", three)),
            (Paths{"/opt/q/vbk_app/assets/a.png", "/opt/q/assets/a.png", "/usr/bin/assets/a.png",
                   "/usr/bin/vbk_app/assets/a.png", "/usr/bin/a.png", "/opt/q/a.png", "/w/assets/a.png",
                   "/w/vbk_app/assets/a.png", "/w/a.png"}));
  // Nothing known: no candidates.
  EXPECT_TRUE(assetpath::candidates("a.png", Origins{}).empty());
}

// --- lookups in real layouts ---------------------------------------------------------------------

TEST(Assetpath, FindsTheFirstExistingFile) {
  qmtest::TempDir t;
  const fs::path prog = t / "prog", work = t / "work";
  fs::create_directories(prog);
  fs::create_directories(work);
  const Origins o = installed(prog, work);

  // Present in the package's folder and in the working directory's assets folder.
  touch(prog / "vbk_app" / "assets" / "a.png");
  touch(work / "assets" / "a.png");
  EXPECT_EQ(assetpath::find_asset("a.png", o), prog / "vbk_app" / "assets" / "a.png");
  // The program folder's assets folder before the working directory.
  touch(prog / "assets" / "b.png");
  touch(work / "b.png");
  EXPECT_EQ(assetpath::find_asset("b.png", o), prog / "assets" / "b.png");
  // Only loose in the working directory: the last candidate.
  touch(work / "c.png");
  EXPECT_EQ(assetpath::find_asset("c.png", o), work / "c.png");
  EXPECT_EQ(assetpath::candidates("c.png", o).back(), work / "c.png");
  // Nowhere.
  EXPECT_EQ(assetpath::find_asset("d.png", o), std::nullopt);
}

TEST(Assetpath, OnlyRegularFilesCount) {
  qmtest::TempDir t;
  const fs::path prog = t / "prog", work = t / "work";
  fs::create_directories(prog / "assets");
  fs::create_directories(work);
  const Origins o = installed(prog, work);

  // The empty name names the folders themselves.
  EXPECT_EQ(assetpath::find_asset("", o), std::nullopt);
  // A folder of that name, then a dangling link, then a link to a folder, before a real file.
  fs::create_directories(prog / "vbk_app" / "assets" / "e.png");
  fs::create_symlink(t / "nowhere", prog / "assets" / "e.png");
  fs::create_symlink(work, prog / "e.png");
  EXPECT_EQ(assetpath::find_asset("e.png", o), std::nullopt);
  touch(work / "e.png");
  EXPECT_EQ(assetpath::find_asset("e.png", o), work / "e.png");
  // A link to a regular file counts, under the link's own path.
  touch(t / "real.png");
  fs::create_symlink(t / "real.png", prog / "assets" / "f.png");
  EXPECT_EQ(assetpath::find_asset("f.png", o), prog / "assets" / "f.png");
}

void complete_distribution(const fs::path& prog) {
  for (std::string_view name : assetpath::REQUIRED_ASSETS) touch(prog / "assets" / std::string(name));
}

TEST(Assetpath, MissingAssets) {
  qmtest::TempDir t;
  const fs::path prog = t / "prog", work = t / "work";
  fs::create_directories(work);
  complete_distribution(prog);
  const Origins o = installed(prog, work);
  EXPECT_EQ(assetpath::missing_assets(o), std::vector<std::string>{});

  fs::remove(prog / "assets" / "cacert.pem");
  EXPECT_EQ(assetpath::missing_assets(o), std::vector<std::string>{"cacert.pem"});
  EXPECT_EQ(assetpath::find_asset("cacert.pem", o), std::nullopt);
  EXPECT_EQ(assetpath::find_trusted_asset("cacert.pem", o), std::nullopt);

  fs::remove(prog / "assets" / "icon.png");
  fs::remove(prog / "assets" / "seal_advisor.png");
  EXPECT_EQ(assetpath::missing_assets(o), (std::vector<std::string>{"icon.png", "cacert.pem", "seal_advisor.png"}));
  // Ordinary assets may come from the working directory.
  touch(work / "icon.png");
  EXPECT_EQ(assetpath::missing_assets(o), (std::vector<std::string>{"cacert.pem", "seal_advisor.png"}));
}

TEST(Assetpath, TrustedFilesComeOnlyFromTheProgramFolder) {
  qmtest::TempDir t;
  const fs::path prog = t / "prog", work = t / "work", bin = t / "bin";
  fs::create_directories(prog);
  // Every asset in the working directory, and a bundle beside argument zero.
  complete_distribution(work);
  touch(work / "cacert.pem");
  touch(bin / "cacert.pem");
  Origins o = installed(prog, work);
  o.argv0 = (bin / "quillmarr").string();
  ASSERT_EQ(assetpath::find_asset("cacert.pem", o), bin / "cacert.pem");
  EXPECT_EQ(assetpath::find_trusted_asset("cacert.pem", o), std::nullopt);
  EXPECT_EQ(assetpath::missing_assets(o), std::vector<std::string>{"cacert.pem"});

  // Every candidate inside the program folder is probed, in order.
  touch(prog / "cacert.pem");
  EXPECT_EQ(assetpath::find_trusted_asset("cacert.pem", o), prog / "cacert.pem");
  touch(prog / "assets" / "cacert.pem");
  EXPECT_EQ(assetpath::find_trusted_asset("cacert.pem", o), prog / "assets" / "cacert.pem");
  touch(prog / "vbk_app" / "assets" / "cacert.pem");
  EXPECT_EQ(assetpath::find_trusted_asset("cacert.pem", o), prog / "vbk_app" / "assets" / "cacert.pem");

  // A name that leads out of the program folder finds nothing.
  touch(t / "outside.pem");
  EXPECT_EQ(assetpath::find_trusted_asset("../../outside.pem", o), std::nullopt);
  EXPECT_EQ(assetpath::find_trusted_asset((t / "outside.pem").string(), o), std::nullopt);
  // Without a known executable there is no trusted folder at all.
  o.exe.clear();
  EXPECT_EQ(assetpath::find_trusted_asset("cacert.pem", o), std::nullopt);
}

// --- the process's own origins -------------------------------------------------------------------

TEST(Assetpath, ProcessOrigins) {
  const std::optional<fs::path> dir = assetpath::program_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, fs::canonical("/proc/self/exe").parent_path());
  const Origins o = assetpath::process_origins();
  EXPECT_EQ(o.package_dir, (*dir / "vbk_app").string());
  EXPECT_EQ(fs::path(assetpath::process_argv0()).filename(), "test_assetpath");
  EXPECT_EQ(o.cwd, fs::current_path().string());
  const std::vector<std::string> bases = assetpath::_runtime_bases();
  EXPECT_NE(std::find(bases.begin(), bases.end(), dir->string()), bases.end());
  EXPECT_EQ(bases.back(), fs::current_path().string());
}

TEST(Assetpath, FollowsTheWorkingDirectory) {
  qmtest::TempDir a, b;
  const std::string name = "qm_assetpath_probe_" + std::to_string(::getpid()) + ".png";
  touch(a / name);
  {
    Chdir in(a.path());
    EXPECT_EQ(assetpath::find_asset(name), fs::canonical(a.path()) / name);
    // Never trusted from there.
    EXPECT_EQ(assetpath::find_trusted_asset(name), std::nullopt);
  }
  {
    Chdir in(b.path());
    EXPECT_EQ(assetpath::find_asset(name), std::nullopt);
  }
}

TEST(Assetpath, SurvivesARemovedWorkingDirectory) {
  qmtest::TempDir t;
  const fs::path gone = t / "gone";
  fs::create_directories(gone);
  Chdir in(gone);
  fs::remove(gone);
  const std::vector<std::string> bases = assetpath::_runtime_bases();
  const std::optional<fs::path> dir = assetpath::program_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_NE(std::find(bases.begin(), bases.end(), dir->string()), bases.end());
  for (const std::string& b : bases) EXPECT_EQ(b.find("gone"), std::string::npos) << b;
  EXPECT_EQ(assetpath::find_asset("qm_no_such_asset.png"), std::nullopt);
}

// --- the program folder of this build tree -------------------------------------------------------

#ifdef QM_PROGRAM_DIR
const fs::path kProgram = QM_PROGRAM_DIR;

TEST(ProgramFolder, HoldsEveryRequiredAsset) {
  qmtest::TempDir work;
  EXPECT_EQ(assetpath::missing_assets(installed(kProgram, work.path())), std::vector<std::string>{});
  for (std::string_view name : assetpath::REQUIRED_ASSETS) {
    EXPECT_GT(fs::file_size(kProgram / "assets" / std::string(name)), 0u) << name;
  }
  // The CA bundle is the system's.
  EXPECT_EQ(qmtest::read_bytes(kProgram / "assets" / "cacert.pem"),
            qmtest::read_bytes("/etc/ssl/certs/ca-certificates.crt"));
}

TEST(ProgramFolder, HoldsTheFolders) {
  for (const char* name : {"default-header.xml", "default-footer.xml", "default-settings.xml", "default-styles.xml",
                           "default-comments.xml"}) {
    const fs::path p = kProgram / "docx" / "templates" / name;
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_EQ(qmtest::read_bytes(p), qmtest::read_bytes(fs::path(QM_SOURCE_DIR) / "data/docx/templates" / name));
  }
  EXPECT_TRUE(fs::is_directory(kProgram / "web"));
  if (fs::is_directory("/usr/share/tcltk/tcl8.6")) {
    EXPECT_TRUE(fs::is_regular_file(kProgram / "tcl" / "init.tcl"));
  }
  if (fs::is_directory("/usr/share/tcltk/tk8.6")) {
    EXPECT_TRUE(fs::is_regular_file(kProgram / "tk" / "tk.tcl"));
  }
}

// Python reads every image: chunk CRCs, sizes, the inflated pixel data, the
// directories of the .ico and .icns files and the PNG images inside them.
constexpr const char* kPyImages = R"PY(
import json, struct, sys, zlib
def png(b):
    assert b[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    i, idat, size = 8, b'', None
    while i < len(b):
        n, = struct.unpack('>I', b[i:i+4]); t = b[i+4:i+8]; d = b[i+8:i+8+n]
        assert zlib.crc32(t + d) == struct.unpack('>I', b[i+8+n:i+12+n])[0], 'crc'
        if t == b'IHDR':
            w, h, depth, colour = struct.unpack('>IIBB', d[:10]); size = [w, h]
            assert (depth, colour) == (8, 6)
        elif t == b'IDAT': idat += d
        i += 12 + n
    assert t == b'IEND'
    raw = zlib.decompress(idat)
    assert len(raw) == size[1] * (1 + 4 * size[0]), 'pixel data'
    assert all(raw[r * (1 + 4 * size[0])] <= 4 for r in range(size[1])), 'filter'
    return size
out = {}
folder = sys.stdin.read().strip()
for name in ('brand_mark.png', 'icon.png', 'advisor_background.png', 'seal_advisor.png'):
    out[name] = png(open(folder + '/' + name, 'rb').read())
b = open(folder + '/icon.ico', 'rb').read()
zero, kind, count = struct.unpack('<HHH', b[:6])
sizes = []
for k in range(count):
    w, h, _, _, planes, bpp, n, off = struct.unpack('<BBBBHHII', b[6+16*k:22+16*k])
    d = b[off:off+n]; assert len(d) == n
    if d[:8] == b'\x89PNG\r\n\x1a\n':
        sizes.append(['png'] + png(d))
    else:
        hs, bw, bh = struct.unpack('<Iii', d[:12]); assert hs == 40 and bh == 2 * bw
        assert n == 40 + bw * bw * 4 + ((bw + 31) // 32) * 4 * bw
        sizes.append(['bmp', bw, bw])
out['icon.ico'] = [zero, kind, sizes]
b = open(folder + '/icon.icns', 'rb').read()
assert b[:4] == b'icns' and struct.unpack('>I', b[4:8])[0] == len(b)
i, kinds = 8, []
while i < len(b):
    t = b[i:i+4].decode(); n, = struct.unpack('>I', b[i+4:i+8])
    kinds.append([t] + png(b[i+8:i+n])); i += n
out['icon.icns'] = kinds
print(json.dumps(out))
)PY";

TEST(ProgramFolder, ImagesAreWellFormed) {
  QM_REQUIRE_PYTHON();
  const pyc::json::Json got = pyc::json::Json::parse(qmtest::py_run(kPyImages, (kProgram / "assets").string()));
  EXPECT_EQ(got, pyc::json::Json::parse(R"({
    "brand_mark.png": [192, 192], "icon.png": [256, 256], "advisor_background.png": [960, 600],
    "seal_advisor.png": [256, 256],
    "icon.ico": [0, 1, [["bmp", 16, 16], ["bmp", 32, 32], ["bmp", 48, 48], ["png", 256, 256]]],
    "icon.icns": [["icp4", 16, 16], ["icp5", 32, 32], ["icp6", 64, 64], ["ic07", 128, 128],
                  ["ic08", 256, 256], ["ic09", 512, 512]]})"));
}
#endif

}  // namespace
